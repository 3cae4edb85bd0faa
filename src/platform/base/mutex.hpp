// Mutex and MutexLock: std::mutex and its scoped lock with clang's thread-safety annotations, so that the
// clang build checks every GUARDED_BY member is touched only with its mutex held (thread_annotations.hpp).
//
//   base::Mutex mutex_;
//   int count_ GUARDED_BY(mutex_) = 0;
//   ...
//   base::MutexLock lock(mutex_);
//   lock.Wait(changed_, [&]() REQUIRES(mutex_) { return count_ > 0; });
//
// A MutexLock is used by the one thread that made it; the Mutex from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/base/thread_annotations.hpp"

namespace platform::base {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction, and waits on condition variables with it.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Releases the mutex until `done()` holds (it is called with the mutex held), as
  // std::condition_variable::wait.
  template <class Predicate>
  void Wait(std::condition_variable& condition, Predicate done) {
    condition.wait(lock_, std::move(done));
  }

  // As Wait, giving up at `deadline`; returns what `done()` last returned.
  template <class Clock, class Duration, class Predicate>
  bool WaitUntil(std::condition_variable& condition, std::chrono::time_point<Clock, Duration> deadline,
                 Predicate done) {
    return condition.wait_until(lock_, deadline, std::move(done));
  }

  // As Wait, giving up after `timeout`; returns what `done()` last returned.
  template <class Rep, class Period, class Predicate>
  bool WaitFor(std::condition_variable& condition, std::chrono::duration<Rep, Period> timeout,
               Predicate done) {
    return condition.wait_for(lock_, timeout, std::move(done));
  }

  // Releases the mutex early, before the lock goes out of scope (to notify or call out without it).
  void Unlock() RELEASE() { lock_.unlock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace platform::base
