// The server's side of a response: BufferedResponse collects what a handler writes, and FormatResponse
// turns it into the bytes sent on the connection when the handler has returned.
//
// A BufferedResponse belongs to the connection thread serving one request, like the request itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/http/handler.hpp"

namespace platform::http {

// False for the statuses whose responses have no body: 1xx, 204 and 304.
bool BodyAllowed(int status);

class BufferedResponse final : public ResponseWriter {
 public:
  // `body` is the connection's body buffer, reused from request to request; it is cleared here.
  explicit BufferedResponse(std::string& body) : body_(body) { body_.clear(); }

  Headers& Header() override { return header_; }
  // Interim (1xx) statuses are ignored, as the server sends those itself; a status outside 200..999
  // becomes 500.
  void WriteHeader(int status) override;
  base::Result<void> Write(std::string_view data) override;
  int Status() const override { return status_; }

  // What to send: the status (200 when none was set), the headers as they were when it was set, the body.
  int FinalStatus() const { return status_ == 0 ? 200 : status_; }
  const Headers& FinalHeader() const { return status_ == 0 ? header_ : sent_header_; }
  std::string_view Body() const { return body_; }

 private:
  Headers header_;
  Headers sent_header_;  // a copy of header_ taken when the status was set
  int status_ = 0;
  std::string& body_;
};

// How the response frames the connection.
struct Framing {
  bool send_body = true;    // false for HEAD requests: the headers describe the body, which is left out
  bool close = false;       // "Connection: close": the server closes the connection after the response
  bool keep_alive = false;  // "Connection: keep-alive", for HTTP/1.0 clients that asked for it
};

// Replaces `out` with the whole response: status line, `header` (without framing fields, which are the
// server's: Content-Length, Transfer-Encoding, Connection), a Content-Type detected from a non-empty body
// when `header` has none, Content-Length, and the body. Line breaks in header text become spaces.
void FormatResponse(std::string& out, int status, const Headers& header, std::string_view body,
                    Framing framing);

// Replaces `out` with the server's own answer to a request it cannot serve ("400 Bad Request" as text),
// closing the connection.
void FormatErrorResponse(std::string& out, int status);

// The body of the server's refusals for a message, such as {"error":"[ERROR] too many connections"}.
using ErrorBodyFunc = std::function<std::string(std::string_view message)>;

// Replaces `out` with the server's refusal `status`, closing the connection: the body `error_body` makes of
// `message` as "application/json", or the status as text (as FormatErrorResponse) when it is null or
// empty.
void FormatRefusal(std::string& out, int status, std::string_view message, const ErrorBodyFunc* error_body);

}  // namespace platform::http
