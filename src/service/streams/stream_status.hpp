// StreamStatus: the state of one kind of Diagbox stream (idle, active, failed), the rule that only one
// stream of the kind is open at a time, and the reports of every change on an optional status queue.
//
// Owned by its stream handler; every operation may be called from any request thread. One readers-writer
// lock guards the status; a report is sent while the write lock is held, so reports arrive in the order of
// the changes (and a full status queue delays status changes and reads).
#pragma once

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
      : status_channel_(std::move(status_channel)), status_(status) {}

  Status Get() const EXCLUDES(lock_) {
    platform::base::ReaderMutexLock lock(lock_);
    return status_;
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
    status_ = status;
    if (status_channel_ != nullptr) (void)status_channel_->Send(status);
  }

  const std::shared_ptr<platform::base::Channel<Status>> status_channel_;
  mutable platform::base::SharedMutex lock_;
  Status status_ GUARDED_BY(lock_);
};

}  // namespace qel::streams
