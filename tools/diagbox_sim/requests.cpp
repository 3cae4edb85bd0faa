/*
 * Writes HTTP/1.1 requests by hand and reads their answers. Post sends head and body together,
 * while StreamUpload sends the head in Open, a chunk per Flush and the end mark in Finish. When
 * writing a body fails, Post and Finish first try to read an answer and report the write error
 * only if there is none.
 */
#include "diagbox_sim/requests.hpp"

#include <fmt/format.h>

#include <utility>

namespace diagbox_sim {

namespace base = platform::base;

namespace {

base::Result<Response> ReadAnswer(Connection& connection, base::Duration timeout) {
  // The deadline is set once, when reading starts, so time spent connecting or writing does not
  // shorten it.
  ConnectionSource source(connection, Connection::Clock::now() + timeout);
  return ReadResponse(source);
}

}  // namespace

// `framing` must end with its own CRLF; the one added after it then forms the empty line that ends
// the head.
std::string RequestHead(const Target& target, std::string_view path, std::string_view framing) {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: diagbox_sim\r\nContent-Type: text/plain\r\n"
      "Connection: close\r\n{}\r\n",
      path, target.Authority(), framing);
}

base::Result<Response> Post(const Target& target, std::string_view path, std::string_view body,
                            Cancellation& cancellation, base::Duration timeout) {
  auto connection = Connection::Open(target, cancellation, timeout);
  if (!connection) return base::Fail(connection.error());
  std::string request = RequestHead(target, path, fmt::format("Content-Length: {}\r\n", body.size()));
  request += body;
  if (auto written = connection->WriteAll(request); !written) {
    // The service may have answered early and closed; its answer is worth more than the write error.
    auto answer = ReadAnswer(*connection, timeout);
    if (answer) return answer;
    return base::Fail(written.error());
  }
  return ReadAnswer(*connection, timeout);
}

base::Result<StreamUpload> StreamUpload::Open(const Target& target, std::string_view path,
                                              Cancellation& cancellation, base::Duration timeout) {
  auto connection = Connection::Open(target, cancellation, timeout);
  if (!connection) return base::Fail(connection.error());
  if (auto written = connection->WriteAll(RequestHead(target, path, "Transfer-Encoding: chunked\r\n"));
      !written) {
    return base::Fail(written.error());
  }
  return StreamUpload(std::move(*connection), timeout);
}

base::Result<void> StreamUpload::Flush() {
  // A chunk of size zero marks the end of the body, so an empty buffer must send nothing.
  if (buffer_.empty()) return {};
  wire_.clear();
  // The size is hexadecimal and leaves out both CRLFs: 26 bytes of text start with "1a".
  fmt::format_to(std::back_inserter(wire_), "{:x}\r\n", buffer_.size());
  wire_ += buffer_;
  wire_ += "\r\n";
  // Cleared before the write, so text whose write fails is not sent again by a later call.
  buffer_.clear();
  return connection_.WriteAll(wire_);
}

base::Result<Response> StreamUpload::Finish() {
  if (auto flushed = Flush(); !flushed) {
    if (auto answer = ReadEarlyAnswer()) return answer;
    return base::Fail(flushed.error());
  }
  // The zero-size chunk and an empty line complete the body, which is why the buffer has to go out
  // first.
  if (auto written = connection_.WriteAll("0\r\n\r\n"); !written) {
    if (auto answer = ReadEarlyAnswer()) return answer;
    return base::Fail(written.error());
  }
  return ReadAnswer(connection_, timeout_);
}

base::Result<Response> StreamUpload::ReadEarlyAnswer() { return ReadAnswer(connection_, timeout_); }

}  // namespace diagbox_sim
