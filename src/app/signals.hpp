// SignalWatcher: the one place where SIGINT and SIGTERM are received.
//
// main() blocks both signals before any thread exists (BlockTerminationSignals), so every later thread
// inherits the mask and the signals stay pending until the watcher's thread takes them; none is lost,
// whatever phase the service is in. What a signal does depends on the phase:
//   - while a handler is set (the wait for the VX gateway sets one), the handler runs on the watcher's
//     thread for every signal;
//   - otherwise the signal is latched, and WaitForSignal returns it (the running service's shutdown).
// A signal latched before a handler is set is handed to that handler at once.
//
// Owned by the entry point. SetHandler, ClearHandler and WaitForSignal may be called from any thread; the
// destructor stops and joins the watcher's thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <optional>
#include <thread>

#include "platform/base/mutex.hpp"
#include "platform/base/unique_fd.hpp"

namespace qel::app {

class SignalWatcher {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread. Call first thing in main().
  static void BlockTerminationSignals();

  SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;
  ~SignalWatcher();

  void SetHandler(std::function<void(int signal)> handler) EXCLUDES(mutex_);
  void ClearHandler() EXCLUDES(mutex_);

  // Blocks until a signal is latched and returns it (consuming the latch).
  int WaitForSignal() EXCLUDES(mutex_);

 private:
  void Run() EXCLUDES(mutex_);
  void Deliver(int signal) EXCLUDES(mutex_);

  platform::base::UniqueFd signal_fd_;
  platform::base::UniqueFd stop_fd_;  // eventfd that ends Run()

  // Held while a handler runs, so that SetHandler and ClearHandler never race with a running handler.
  platform::base::Mutex mutex_;
  std::condition_variable latched_changed_;
  std::function<void(int)> handler_ GUARDED_BY(mutex_);
  std::optional<int> latched_ GUARDED_BY(mutex_);

  std::thread thread_;  // last: starts after every member above is ready
};

}  // namespace qel::app
