// The options every accepted connection gets: no Nagle delay (responses go out at once) and TCP
// keep-alive probes, so that a peer that vanished (power cut, cable fault) is noticed within about a
// minute even on a stream that is silent by design, and its blocked read fails.
//
// Free functions without state: callable from any thread.
#pragma once

#include <chrono>

namespace platform::http {

// Keep-alive timing: the first probe after this much silence, then one every interval; the connection
// fails after this many unanswered probes.
inline constexpr std::chrono::seconds kKeepAliveIdle{30};
inline constexpr std::chrono::seconds kKeepAliveInterval{10};
inline constexpr int kKeepAliveProbes = 3;

// Sets TCP_NODELAY and the keep-alive options on the connected socket `fd`. Failures are ignored: the
// connection works without them.
void ConfigureAcceptedSocket(int fd);

// Switches O_NONBLOCK on `fd`; false when that failed.
bool SetNonBlocking(int fd, bool on);

}  // namespace platform::http
