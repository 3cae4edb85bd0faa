// Cancellation: how the simulator's tasks learn that they should stop, and how an impatient operator cuts
// their connections.
//
// RequestStop (the first SIGINT or SIGTERM, or a test) asks every task to finish: a stream stops adding
// lines, sends the end of its body and reads the answer; a periodic sender posts nothing more. Cut (a
// second signal) also shuts down every registered socket, so a task blocked writing to a server that does
// not read, or waiting for an answer that does not come, returns at once with an error.
//
// Tasks wait for their next deadline with WaitUntil, which a stop request ends at once: pacing never sleeps
// past a stop.
//
// Owned by whoever runs the simulator (main, a test); it outlives every task. All members are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <set>
#include <utility>

#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"
#include "platform/base/unique_fd.hpp"

namespace diagbox_sim {

class Cancellation {
 public:
  using Clock = std::chrono::steady_clock;

  // Errors: "eventfd: <reason>".
  static platform::base::Result<std::unique_ptr<Cancellation>> Create();

  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Asks every task to finish. Idempotent.
  void RequestStop();
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }

  // RequestStop, shuts down every registered socket and refuses to register new ones. Idempotent.
  void Cut() EXCLUDES(mutex_);

  enum class Wake { kDeadline, kStopped, kReadable };

  // Blocks until `deadline` has passed (kDeadline), a stop is requested (kStopped) or one of `fds` (those
  // that are not -1) has something to read or was closed by the peer (kReadable). A stop requested before
  // the call returns kStopped at once.
  Wake WaitUntil(Clock::time_point deadline, std::initializer_list<int> fds = {}) const;

  // Sockets that Cut shuts down. A socket is deregistered before it is closed, so Cut never touches a
  // descriptor number that was reused. Register returns false (and registers nothing) once Cut was called:
  // the caller must not use the socket.
  [[nodiscard]] bool Register(int fd) EXCLUDES(mutex_);
  void Deregister(int fd) EXCLUDES(mutex_);

 private:
  explicit Cancellation(platform::base::UniqueFd event_fd) : event_fd_(std::move(event_fd)) {}

  const platform::base::UniqueFd event_fd_;  // readable once a stop was requested
  std::atomic<bool> stop_{false};

  platform::base::Mutex mutex_;
  std::set<int> sockets_ GUARDED_BY(mutex_);
  bool cut_ GUARDED_BY(mutex_) = false;
};

}  // namespace diagbox_sim
