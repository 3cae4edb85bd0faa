// Timed waits that a stop request ends early: how a periodic task waits for its next turn (or a retry for
// its delay) and still stops at once when its owner asks.
//
// Free functions without shared state: callable from any thread; each call waits on the calling thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <stop_token>

#include "platform/base/mutex.hpp"

namespace platform::base {

// Waits until `deadline` unless `stop` is requested first; false when stopped (also when it was before).
template <class Clock, class Duration>
bool WaitUntilUnlessStopped(const std::stop_token& stop, std::chrono::time_point<Clock, Duration> deadline) {
  // The mutex guards no data: it only orders the stop callback's notification after the waiter's check of
  // the stop request, so that the wake-up cannot be lost.
  Mutex mutex;
  std::condition_variable wake;
  const std::stop_callback on_stop(stop, [&] {
    MutexLock lock(mutex);
    wake.notify_all();
  });
  MutexLock lock(mutex);
  return !lock.WaitUntil(wake, deadline, [&] { return stop.stop_requested(); });
}

// Waits for `delay` unless `stop` is requested first; false when stopped.
template <class Rep, class Period>
bool WaitUnlessStopped(const std::stop_token& stop, std::chrono::duration<Rep, Period> delay) {
  return WaitUntilUnlessStopped(stop, std::chrono::steady_clock::now() + delay);
}

}  // namespace platform::base
