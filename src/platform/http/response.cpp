/*
 * Builds the bytes of one HTTP/1.1 response and keeps the state of the writer that buffers a
 * handler's answer. The first final status, given to WriteHeader or implied by Write, fixes the
 * status and copies the headers; body text then gathers until the response is formatted.
 * FormatErrorResponse and FormatRefusal only choose a header and a body and leave the rest to
 * FormatResponse. Write and FormatResponse both ask BodyAllowed, so they agree on which statuses
 * carry a body.
 */
#include "platform/http/response.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cstddef>
#include <iterator>

#include "platform/http/ascii.hpp"

namespace platform::http {

namespace {

bool IsFramingField(std::string_view name) {
  return EqualsIgnoringCase(name, "Content-Length") || EqualsIgnoringCase(name, "Transfer-Encoding") ||
         EqualsIgnoringCase(name, "Connection");
}

// Appends `text` with line breaks replaced by spaces, so that a header value cannot split the response.
void AppendHeaderText(std::string& out, std::string_view text) {
  // Only the text added here is scanned; the line ends already in `out` must stay.
  std::size_t start = out.size();
  out.append(text);
  std::replace_if(
      out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
      [](char c) { return c == '\r' || c == '\n'; }, ' ');
}

// "OK", "Too Many Requests", ...: the reason phrases of Beast's status table; empty for unknown codes.
std::string_view ReasonPhrase(int status) {
  namespace bhttp = boost::beast::http;
  // A negative status turns into a huge unsigned number, which the table does not know either.
  bhttp::status known = bhttp::int_to_status(static_cast<unsigned>(status));
  if (known == bhttp::status::unknown) return {};
  auto reason = bhttp::obsolete_reason(known);
  return {reason.data(), reason.size()};
}

}  // namespace

bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

void BufferedResponse::WriteHeader(int status) {
  // The first final status wins: 103, then 404, then 200 leaves 404, since 103 does not touch
  // status_.
  if (status_ != 0 || (status >= 100 && status < 200)) return;
  status_ = status >= 200 && status <= 999 ? status : 500;
  sent_header_ = header_;
}

base::Result<void> BufferedResponse::Write(std::string_view data) {
  // Even an empty write fixes the status, so header changes made after it are not sent.
  if (status_ == 0) WriteHeader(200);
  if (!BodyAllowed(status_)) {
    return base::Fail("http: request method or response status code does not allow body");
  }
  body_.append(data);
  return {};
}

void FormatResponse(std::string& out, int status, const Headers& header, std::string_view body,
                    Framing framing) {
  // `header` and `body` must not point into `out`, which is emptied before they are read.
  out.clear();
  std::string_view reason = ReasonPhrase(status);
  if (reason.empty()) {
    // Status 799, for example, gives "HTTP/1.1 799 status code 799".
    fmt::format_to(std::back_inserter(out), "HTTP/1.1 {} status code {}\r\n", status, status);
  } else {
    fmt::format_to(std::back_inserter(out), "HTTP/1.1 {} {}\r\n", status, reason);
  }
  for (const auto& [name, value] : header.Fields()) {
    // A handler's own length could contradict the one computed below.
    if (IsFramingField(name)) continue;
    AppendHeaderText(out, name);
    out.append(": ");
    AppendHeaderText(out, value);
    out.append("\r\n");
  }
  if (BodyAllowed(status)) {
    if (!body.empty() && !header.Has("Content-Type")) {
      out.append("Content-Type: ").append(DetectContentType(body)).append("\r\n");
    }
    // Written for an empty body too, as 0, and for HEAD with the size of the body left out.
    fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n", body.size());
  }
  // `close` wins when both flags are set.
  if (framing.close) {
    out.append("Connection: close\r\n");
  } else if (framing.keep_alive) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
  if (framing.send_body && BodyAllowed(status)) out.append(body);
}

void FormatErrorResponse(std::string& out, int status) {
  Headers header;
  header.Set("Content-Type", "text/plain; charset=utf-8");
  FormatResponse(out, status, header, fmt::format("{} {}", status, ReasonPhrase(status)),
                 Framing{.close = true});
}

void FormatRefusal(std::string& out, int status, std::string_view message, const ErrorBodyFunc* error_body) {
  // Both a null pointer and an empty function must be caught, as calling either would fail.
  if (error_body == nullptr || !*error_body) {
    FormatErrorResponse(out, status);
    return;
  }
  Headers header;
  header.Set("Content-Type", "application/json");
  FormatResponse(out, status, header, (*error_body)(message), Framing{.close = true});
}

}  // namespace platform::http
