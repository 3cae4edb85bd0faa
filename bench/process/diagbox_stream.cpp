/*
 * Times the blocking send of each HTTP chunk; a failed write clears open_, so later calls send
 * nothing.
 */
#include "process/diagbox_stream.hpp"

#include <fmt/format.h>

#include <string>

namespace qel::bench {

DiagboxStream::DiagboxStream(int port, std::string_view path)
    : client_(testing::LoopbackAddress(port), kSendBuffer) {
  open_ = client_.Connected() &&
          client_.Send(
              fmt::format("POST {} HTTP/1.1\r\nHost: diagbox\r\nTransfer-Encoding: chunked\r\n\r\n", path));
}

platform::base::Result<Clock::duration> DiagboxStream::Write(std::string_view data) {
  // The size line is hexadecimal: 26 bytes give "1a". `data` must hold at least one byte, since a
  // zero-size chunk ends the body.
  const std::string chunk = fmt::format("{:x}\r\n{}\r\n", data.size(), data);
  const auto start = Clock::now();
  const bool sent = open_ && client_.Send(chunk);
  const Clock::duration took = Clock::now() - start;
  if (!sent) {
    open_ = false;
    return platform::base::Fail("the stream broke off or a write stayed blocked for 10 s");
  }
  return took;
}

int DiagboxStream::Finish() {
  if (!open_ || !client_.Send("0\r\n\r\n")) return 0;
  open_ = false;
  return client_.ReadResponse().status;
}

}  // namespace qel::bench
