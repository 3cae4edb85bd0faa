/*
 * Builds a middleware that decides, request by request, which cross-origin headers a response
 * carries. NewCors turns the options into one Cors object, normalised in its constructor and
 * constant afterwards, which the handlers made by the middleware share. CorsHandler asks it
 * whether a request is a pre-flight, lets it fill in the response headers, and only then writes
 * the status or calls the next handler. A refused request gets no error status from this layer: it
 * just lacks the allow headers, and the browser acts on that.
 */
#include "platform/health/cors.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace platform::health {
namespace {

std::string ToUpper(std::string_view text) {
  std::string upper(text);
  // std::toupper is defined only for EOF and values that fit an unsigned char, so a char that may
  // be negative is converted first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// "content-type" as "Content-Type": upper case at the start and after each '-', lower case elsewhere.
std::string CanonicalHeaderName(std::string_view name) {
  std::string canonical(name);
  bool upper = true;
  for (char& c : canonical) {
    const auto byte = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
    // Case conversion leaves '-' alone, so the converted character can be tested; the one after it
    // starts a new word.
    upper = c == '-';
  }
  return canonical;
}

// The header names of an "Access-Control-Request-Headers" value, separated by commas or white space.
std::vector<std::string> ParseHeaderList(std::string_view list) {
  std::vector<std::string> headers;
  std::size_t start = 0;
  while (start < list.size()) {
    // In "accept, origin" the first token ends at index 6. The search resumes at 7, on the space,
    // which gives an empty token that is skipped, and "origin" is then read from 8.
    const std::size_t end = list.find_first_of(", \t", start);
    const std::string_view token = list.substr(start, end == std::string_view::npos ? end : end - start);
    if (!token.empty()) headers.push_back(CanonicalHeaderName(token));
    // Without this break, npos + 1 would wrap to 0 and the loop would read the list again without
    // end.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return headers;
}

// A present, non-empty header value.
std::optional<std::string_view> NonEmpty(const http::Headers& headers, std::string_view name) {
  auto value = headers.Get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

class Cors {
 public:
  explicit Cors(CorsOptions options) : options_(std::move(options)) {
    // Stored in upper case because IsMethodAllowed upper-cases only the requested method and then
    // compares exactly: a configured "put" matches PUT.
    for (std::string& method : options_.allowed_methods) method = ToUpper(method);
    // Keeps Origin allowed when the caller replaces the default list; a second copy of it does not
    // change the search.
    options_.allowed_headers.push_back("Origin");
    allow_all_origins_ = std::ranges::find(options_.allowed_origins, "*") != options_.allowed_origins.end();
  }

  bool IsPreflight(const http::Request& request) const {
    return request.Method() == "OPTIONS" && NonEmpty(request.Header(), "Access-Control-Request-Method");
  }

  bool PassPreflightOn() const { return options_.options_passthrough; }

  void HandlePreflight(http::ResponseWriter& writer, const http::Request& request) const {
    http::Headers& headers = writer.Header();
    // Added before any check, so refused answers carry them too. The outcome depends on these
    // three request headers, and a cache must not reuse an answer for a request that differs in
    // them.
    headers.Add("Vary", "Origin");
    headers.Add("Vary", "Access-Control-Request-Method");
    headers.Add("Vary", "Access-Control-Request-Headers");

    const auto origin = NonEmpty(request.Header(), "Origin");
    if (!origin || !IsOriginAllowed(*origin)) return;
    const std::string_view requested_method =
        request.Header().Get("Access-Control-Request-Method").value_or("");
    if (!IsMethodAllowed(requested_method)) return;
    const std::vector<std::string> requested_headers =
        ParseHeaderList(request.Header().Get("Access-Control-Request-Headers").value_or(""));
    // This is the last check, and no allow header is set before it, so a refused pre-flight never
    // carries part of a grant.
    if (!AreHeadersAllowed(requested_headers)) return;

    SetAllowOrigin(headers, *origin);
    headers.Set("Access-Control-Allow-Methods", ToUpper(requested_method));
    if (!requested_headers.empty()) headers.Set("Access-Control-Allow-Headers", Join(requested_headers));
    if (options_.allow_credentials) headers.Set("Access-Control-Allow-Credentials", "true");
    if (options_.max_age > 0) headers.Set("Access-Control-Max-Age", std::to_string(options_.max_age));
  }

  void HandleActualRequest(http::ResponseWriter& writer, const http::Request& request) const {
    http::Headers& headers = writer.Header();
    headers.Add("Vary", "Origin");
    const auto origin = NonEmpty(request.Header(), "Origin");
    if (!origin || !IsOriginAllowed(*origin) || !IsMethodAllowed(request.Method())) return;
    SetAllowOrigin(headers, *origin);
    if (options_.allow_credentials) headers.Set("Access-Control-Allow-Credentials", "true");
  }

 private:
  bool IsOriginAllowed(std::string_view origin) const {
    return allow_all_origins_ ||
           std::ranges::any_of(options_.allowed_origins,
                               [origin](const std::string& allowed) { return EqualFold(allowed, origin); });
  }

  bool IsMethodAllowed(std::string_view method) const {
    // Has to come before the OPTIONS test, which would otherwise accept OPTIONS even with an empty
    // list.
    if (options_.allowed_methods.empty()) return false;
    const std::string upper = ToUpper(method);
    return upper == "OPTIONS" ||
           std::ranges::find(options_.allowed_methods, upper) != options_.allowed_methods.end();
  }

  bool AreHeadersAllowed(const std::vector<std::string>& requested) const {
    // all_of is true for an empty list, so a pre-flight that asks for no headers passes.
    return std::ranges::all_of(requested, [this](const std::string& header) {
      return std::ranges::any_of(options_.allowed_headers, [&header](const std::string& allowed) {
        return EqualFold(allowed, header);
      });
    });
  }

  void SetAllowOrigin(http::Headers& headers, std::string_view origin) const {
    // Echoes the origin as the request spelled it, not the configured entry, which may differ in
    // case: browsers compare this value exactly.
    headers.Set("Access-Control-Allow-Origin", allow_all_origins_ ? std::string("*") : std::string(origin));
  }

  static std::string Join(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
      if (!joined.empty()) joined += ", ";
      joined += name;
    }
    return joined;
  }

  CorsOptions options_;
  bool allow_all_origins_ = false;
};

class CorsHandler final : public http::Handler {
 public:
  CorsHandler(std::shared_ptr<const Cors> cors, std::shared_ptr<http::Handler> next)
      : cors_(std::move(cors)), next_(std::move(next)) {}

  void ServeHttp(http::ResponseWriter& writer, http::Request& request) override {
    if (cors_->IsPreflight(request)) {
      cors_->HandlePreflight(writer, request);
      if (cors_->PassPreflightOn()) {
        next_->ServeHttp(writer, request);
      } else {
        writer.WriteHeader(200);
      }
      return;
    }
    // Runs before the next handler, because headers have to be in place by the time that handler
    // writes its status.
    cors_->HandleActualRequest(writer, request);
    next_->ServeHttp(writer, request);
  }

 private:
  const std::shared_ptr<const Cors> cors_;
  const std::shared_ptr<http::Handler> next_;
};

}  // namespace

http::Middleware NewCors(CorsOptions options) {
  // The object is const after construction, so concurrent requests can read it without a lock.
  auto cors = std::make_shared<const Cors>(std::move(options));
  return [cors](std::shared_ptr<http::Handler> next) -> std::shared_ptr<http::Handler> {
    return std::make_shared<CorsHandler>(cors, std::move(next));
  };
}

}  // namespace platform::health
