// One of the Diagbox's long-lived streams as the shore-outage benchmark plays it: a chunked POST to a
// stream route of the service over a loopback socket, kept open while the benchmark writes lines into it,
// each write timed. The socket's send buffer is small (kSendBuffer), so a service that stops reading shows
// as a blocked write within seconds instead of after megabytes of kernel buffering.
//
// Owned and used by one thread (a load thread of TypicalLoad).
#pragma once

#include <string_view>

#include "platform/base/error.hpp"
#include "process/service.hpp"
#include "testing/http_client.hpp"

namespace qel::bench {

class DiagboxStream {
 public:
  static constexpr int kSendBuffer = 64 * 1024;

  // Connects to the service at 127.0.0.1:`port` and sends the request head for `path`.
  DiagboxStream(int port, std::string_view path);

  bool Open() const { return open_; }

  // Sends `data` as one chunk. How long the sending took (the Diagbox blocked for that long); fails when
  // the connection broke or a send stayed blocked for the client's deadline (10 s).
  platform::base::Result<Clock::duration> Write(std::string_view data);

  // Ends the body and returns the status of the service's answer (0 when none came).
  int Finish();

 private:
  testing::Client client_;
  bool open_ = false;
};

}  // namespace qel::bench
