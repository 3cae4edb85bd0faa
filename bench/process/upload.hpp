// The Diagbox's side of the whole-process benchmarks: bodies of Diagbox lines, and one upload of such a
// body to a stream route of the service as fast as the service reads it.
//
// Plain functions; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace qel::bench {

// `count` events for /events/stream, each line followed by the blank line that ends it. Ten event codes
// SIM_EVENT_1 ... SIM_EVENT_10 open and close in turn, with a position and sequence numbers from `first`.
std::string EventLines(int count, std::int64_t first = 1);

// POSTs `body` to `path` on the service at 127.0.0.1:`port` with a Content-Length and waits for the
// answer, which may take up to two minutes after the last byte. The seconds from connecting to the answer;
// fails when the answer is not 200 or does not come.
platform::base::Result<double> Upload(int port, std::string_view path, std::string_view body);

}  // namespace qel::bench
