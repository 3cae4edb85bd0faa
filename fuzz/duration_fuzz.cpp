// Durations: text that parses prints as text that reads back to the same duration, and any duration
// (eight bytes of the input) prints as text that reads back to it.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_targets.hpp"
#include "platform/base/duration.hpp"
#include "reference.hpp"

namespace qel::fuzz {
namespace {

void CheckPrintReadsBack(platform::base::Duration duration, std::string_view origin) {
  const std::string text = platform::base::FormatDuration(duration);
  const platform::base::Result<platform::base::Duration> again = platform::base::ParseDuration(text);
  QEL_FUZZ_CHECK(again.has_value(), Printable(origin) + " printed as " + text + ": " + again.error().Text());
  QEL_FUZZ_CHECK(*again == duration, Printable(origin) + " printed as " + text + " reads back as " +
                                         std::to_string(again->count()) + "ns");
}

}  // namespace

void FuzzDuration(std::string_view data) {
  if (const platform::base::Result<platform::base::Duration> parsed = platform::base::ParseDuration(data)) {
    CheckPrintReadsBack(*parsed, data);
  } else {
    const std::string& text = parsed.error().Text();
    QEL_FUZZ_CHECK(text.starts_with("invalid duration ") || text.starts_with("missing unit in duration ") ||
                       text.starts_with("unknown unit "),
                   text);
  }
  if (data.size() >= sizeof(std::int64_t)) {
    std::int64_t count = 0;
    std::memcpy(&count, data.data(), sizeof count);
    CheckPrintReadsBack(platform::base::Duration(count), data.substr(0, sizeof count));
  }
}

}  // namespace qel::fuzz
