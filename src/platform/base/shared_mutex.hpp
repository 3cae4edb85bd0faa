// SharedMutex, WriterMutexLock and ReaderMutexLock: std::shared_mutex and its scoped locks with clang's
// thread-safety annotations (thread_annotations.hpp), so that the clang build checks that a GUARDED_BY
// member is written only under the writer lock and read under either.
//
//   mutable base::SharedMutex mutex_;
//   int value_ GUARDED_BY(mutex_) = 0;
//   ...
//   base::ReaderMutexLock lock(mutex_);  // reads value_
//   base::WriterMutexLock lock(mutex_);  // writes value_
//
// A lock is used by the one thread that made it; the SharedMutex from any thread.
#pragma once

#include <shared_mutex>

#include "platform/base/thread_annotations.hpp"

namespace platform::base {

class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  void LockShared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a SharedMutex exclusively from construction to destruction.
class SCOPED_CAPABILITY WriterMutexLock {
 public:
  explicit WriterMutexLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~WriterMutexLock() RELEASE() { mutex_.Unlock(); }
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds a SharedMutex shared from construction to destruction.
class SCOPED_CAPABILITY ReaderMutexLock {
 public:
  explicit ReaderMutexLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.LockShared(); }
  ~ReaderMutexLock() RELEASE() { mutex_.UnlockShared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace platform::base
