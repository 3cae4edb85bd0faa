// URLs parse, print and parse again: the printed text reads back to the same parts and prints the same,
// and Redacted never shows the password.
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_targets.hpp"
#include "platform/base/url.hpp"
#include "reference.hpp"

namespace qel::fuzz {

void FuzzUrl(std::string_view data) {
  const platform::base::Result<platform::base::Url> url = platform::base::ParseUrl(data);
  if (!url) {
    QEL_FUZZ_CHECK(url.error().Text().starts_with("parse \""), url.error().Text());
    return;
  }
  const std::string text = url->String();
  const platform::base::Result<platform::base::Url> again = platform::base::ParseUrl(text);
  const std::string trace = Printable(data) + " printed as " + Printable(text);
  QEL_FUZZ_CHECK(again.has_value(), trace + ": " + again.error().Text());
  QEL_FUZZ_CHECK(again->scheme == url->scheme, trace);
  QEL_FUZZ_CHECK(again->opaque == url->opaque, trace);
  QEL_FUZZ_CHECK(again->host == url->host, trace + " host " + Printable(again->host));
  // A relative path whose first segment holds a colon prints behind "./", which it then keeps.
  const bool dot_prefixed = url->scheme.empty() && text.starts_with("./") && !url->path.starts_with("./");
  QEL_FUZZ_CHECK(again->path == (dot_prefixed ? "./" + url->path : url->path),
                 trace + " path " + Printable(again->path));
  QEL_FUZZ_CHECK(again->raw_query == url->raw_query, trace);
  QEL_FUZZ_CHECK(again->fragment == url->fragment, trace);
  QEL_FUZZ_CHECK(again->user.has_value() == url->user.has_value(), trace);
  if (url->user) {
    QEL_FUZZ_CHECK(again->user->username == url->user->username, trace);
    QEL_FUZZ_CHECK(again->user->password == url->user->password, trace);
  }
  QEL_FUZZ_CHECK(again->Hostname() == url->Hostname() && again->Port() == url->Port(), trace);
  QEL_FUZZ_CHECK(again->String() == text, trace + " then as " + Printable(again->String()));

  if (url->user && url->user->password && !url->user->password->empty()) {
    const std::string redacted = url->Redacted();
    const platform::base::Result<platform::base::Url> masked = platform::base::ParseUrl(redacted);
    QEL_FUZZ_CHECK(masked && masked->user && masked->user->password == "xxxxx", Printable(redacted));
  }
}

}  // namespace qel::fuzz
