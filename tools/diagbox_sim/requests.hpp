// The two kinds of request the Diagbox makes: a POST whose body is known in advance (snapshots and
// configuration requests, sent with Content-Length), and a long-lived POST whose body is a stream of lines
// (the event and variable streams, sent with chunked transfer coding). Each request has a connection of its
// own, closed after the answer.
//
// Post may be called from any thread. A StreamUpload is owned and used by one task.
#pragma once

#include <string>
#include <string_view>

#include "diagbox_sim/cancellation.hpp"
#include "diagbox_sim/connection.hpp"
#include "diagbox_sim/response.hpp"
#include "platform/base/duration.hpp"
#include "platform/base/error.hpp"

namespace diagbox_sim {

// The request head both kinds share: request line, Host, User-Agent, Content-Type text/plain and
// "Connection: close", then `framing` (the Content-Length or Transfer-Encoding field, with its CRLF).
std::string RequestHead(const Target& target, std::string_view path, std::string_view framing);

// POSTs `body` to `path` on a new connection and reads the answer; `timeout` limits connecting and
// waiting for the answer. When the service answers before it has read the whole body and closes the
// connection, that answer is returned all the same.
platform::base::Result<Response> Post(const Target& target, std::string_view path, std::string_view body,
                                      Cancellation& cancellation, platform::base::Duration timeout);

class StreamUpload {
 public:
  // Connects and sends the request head with "Transfer-Encoding: chunked".
  static platform::base::Result<StreamUpload> Open(const Target& target, std::string_view path,
                                                   Cancellation& cancellation,
                                                   platform::base::Duration timeout);

  // Text that the next Flush sends as one chunk. Append whole lines.
  std::string& Buffer() { return buffer_; }
  const std::string& Buffer() const { return buffer_; }

  // Sends the buffer as one chunk and empties it; nothing when it is empty. Blocks while the service does
  // not read. Errors: "write: <reason>".
  platform::base::Result<void> Flush();

  // True when the service has answered (or closed the connection) before the body ended: it refused the
  // stream (429) or failed to read it (400).
  bool AnswerArrived() const { return connection_.HasInput(); }
  int Fd() const { return connection_.Fd(); }

  // Flushes the buffer, sends the last chunk and reads the answer, waiting at most the timeout.
  platform::base::Result<Response> Finish();

  // Reads an answer that arrived before the body ended (after AnswerArrived, or after a failed write).
  platform::base::Result<Response> ReadEarlyAnswer();

 private:
  StreamUpload(Connection connection, platform::base::Duration timeout)
      : connection_(std::move(connection)), timeout_(timeout) {}

  Connection connection_;
  platform::base::Duration timeout_;
  std::string buffer_;
  std::string wire_;  // the chunk as sent: size line, data, CRLF
};

}  // namespace diagbox_sim
