// Response: the service's answer to one request, and the parser that reads it from a connection.
//
// The parser reads one HTTP/1.x response: the status line, the header fields and the body, delimited by
// Content-Length, by chunked transfer coding, or by the end of the connection. Interim answers (1xx, such as
// "100 Continue") are skipped. Every part has a limit, so a peer that is not the service cannot make the
// simulator read without end.
//
// Values; the parser is a pure function of what the source delivers, callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/byte_source.hpp"
#include "platform/base/error.hpp"

namespace diagbox_sim {

struct Response {
  int status = 0;
  std::string reason;                                        // "OK", may be empty
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;                                          // without transfer coding

  // The first value of the header `name` (letter case ignored), or nullopt.
  std::optional<std::string_view> Header(std::string_view name) const;
};

// Limits of one answer: status line with header fields, and body.
inline constexpr std::size_t kMaxAnswerHead = 64 * 1024;
inline constexpr std::size_t kMaxAnswerBody = 64 * 1024 * 1024;

// Reads one final response from `source`. Errors: the source's error; "malformed answer: <what>";
// "connection closed without an answer"; "answer ended early" when it ends in the middle of the answer;
// "answer header too large", "answer body too large".
platform::base::Result<Response> ReadResponse(platform::base::ByteSource& source);

}  // namespace diagbox_sim
