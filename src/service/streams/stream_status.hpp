// StreamStatus: the state of one kind of Diagbox stream (idle, active, failed), the rule that only one
// stream of the kind is open at a time, and the reports of every change on an optional status queue.
//
// Owned by its stream handler; every operation may be called from any request thread. One readers-writer
// lock guards the status; a report is sent while the write lock is held, so reports arrive in the order of
// the changes (and a full status queue delays status changes and reads). Current, for the operator's status
// page, never waits: it reads a copy kept in atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "platform/base/channel.hpp"
#include "platform/base/shared_mutex.hpp"
#include "platform/logging/log.hpp"
#include "service/streams/status.hpp"

namespace qel::streams {

class StreamStatus {
 public:
  // `status_channel` may be null: then changes are reported nowhere.
  StreamStatus(std::shared_ptr<platform::base::Channel<Status>> status_channel, Status status)
      : status_channel_(std::move(status_channel)), status_(status), current_(status) {}

  Status Get() const EXCLUDES(lock_) {
    platform::base::ReaderMutexLock lock(lock_);
    return status_;
  }

  // The status and when it last changed (the handler's construction at first), without taking the lock.
  struct Now {
    Status status;
    std::chrono::system_clock::time_point since;
  };
  Now Current() const {
    return {.status = current_.load(std::memory_order_relaxed),
            .since = std::chrono::system_clock::time_point(
                std::chrono::system_clock::duration(since_.load(std::memory_order_relaxed)))};
  }

  // Stores `status` and reports it. A closed status queue drops the report.
  void Set(Status status) EXCLUDES(lock_) {
    platform::base::WriterMutexLock lock(lock_);
    SetLocked(status);
  }

  // Checks for an active stream and switches to active in one step, so that of two requests arriving
  // together only one opens a stream; logs `opening` at debug level when it does. False when a stream is
  // already active.
  bool TryOpen(std::string_view opening) EXCLUDES(lock_) {
    platform::base::WriterMutexLock lock(lock_);
    if (status_ == kStatusActive) return false;
    platform::logging::Debug("{}", opening);
    SetLocked(kStatusActive);
    return true;
  }

 private:
  void SetLocked(Status status) REQUIRES(lock_) {
    if (status != status_) since_.store(Ticks(), std::memory_order_relaxed);
    status_ = status;
    current_.store(status, std::memory_order_relaxed);
    if (status_channel_ != nullptr) (void)status_channel_->Send(status);
  }

  const std::shared_ptr<platform::base::Channel<Status>> status_channel_;
  mutable platform::base::SharedMutex lock_;
  Status status_ GUARDED_BY(lock_);
  // Current's copy, written under the write lock before the report is sent.
  std::atomic<Status> current_;
  std::atomic<std::chrono::system_clock::rep> since_{Ticks()};

  static std::chrono::system_clock::rep Ticks() {
    return std::chrono::system_clock::now().time_since_epoch().count();
  }
};

}  // namespace qel::streams
