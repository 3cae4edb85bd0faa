// Operation: the outcome of one request handed to the Proton container thread, and the wait for it.
//
// The caller creates the operation, hands it to the container thread and waits with its time-out. The
// outcome is decided exactly once, by whichever comes first: the container thread completes it, or the
// caller's wait times out and abandons it. The container thread learns from Complete's false answer that
// nobody waits any more, and undoes what the request left behind (closes a late session, for example).
//
// Shared (std::shared_ptr) by the waiting caller and the container thread; thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <optional>
#include <utility>

#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"

namespace platform::amqp::proton_detail {

// The part of an operation that can be failed without knowing its result type.
class PendingOperation {
 public:
  virtual ~PendingOperation() = default;
  // Fails the operation unless it is already decided.
  virtual void Fail(const base::Error& error) = 0;
};

template <class T>
class Operation : public PendingOperation {
 public:
  // Decides the outcome and wakes the waiter; false when it was already decided or abandoned.
  bool Complete(base::Result<T> result) EXCLUDES(mutex_) {
    {
      base::MutexLock lock(mutex_);
      if (state_ != State::kPending) return false;
      result_.emplace(std::move(result));
      state_ = State::kDone;
    }
    done_.notify_one();
    return true;
  }

  void Fail(const base::Error& error) override EXCLUDES(mutex_) { Complete(base::Fail(error)); }

  bool Abandoned() const EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    return state_ == State::kAbandoned;
  }

  // The outcome, or `timeout_error` when none came within `timeout` (the operation is then abandoned).
  base::Result<T> Wait(std::chrono::steady_clock::duration timeout, const base::Error& timeout_error)
      EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    if (!lock.WaitFor(done_, timeout, [&]() REQUIRES(mutex_) { return state_ == State::kDone; })) {
      state_ = State::kAbandoned;
      return base::Fail(timeout_error);
    }
    return std::move(*result_);
  }

 private:
  enum class State { kPending, kDone, kAbandoned };

  mutable base::Mutex mutex_;
  std::condition_variable done_;
  State state_ GUARDED_BY(mutex_) = State::kPending;
  std::optional<base::Result<T>> result_ GUARDED_BY(mutex_);
};

}  // namespace platform::amqp::proton_detail
