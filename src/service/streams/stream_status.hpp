// StreamStatus: the state of one kind of Diagbox stream (idle, active, failed), the rule that only one
// stream of the kind is open at a time, and the reports of every change on an optional status queue.
//
// Owned by its stream handler; every operation may be called from any request thread. One readers-writer
// lock guards the status; a report is sent while the write lock is held, so reports arrive in the order of
// the changes (and a full status queue delays status changes and reads).
#pragma once

#include <memory>
#include <shared_mutex>
#include <string_view>

#include "platform/base/channel.hpp"
#include "platform/logging/log.hpp"
#include "service/streams/status.hpp"

namespace qel::streams {

class StreamStatus {
 public:
  // `statusChannel` may be null: then changes are reported nowhere.
  StreamStatus(std::shared_ptr<platform::base::Channel<Status>> statusChannel, Status status)
      : statusChannel_(std::move(statusChannel)), status_(status) {}

  Status Get() const {
    std::shared_lock lock(lock_);
    return status_;
  }

  // Stores `status` and reports it. A closed status queue drops the report.
  void Set(Status status) {
    std::unique_lock lock(lock_);
    SetLocked(status);
  }

  // Checks for an active stream and switches to active in one step, so that of two requests arriving
  // together only one opens a stream; logs `opening` at debug level when it does. False when a stream is
  // already active.
  bool TryOpen(std::string_view opening) {
    std::unique_lock lock(lock_);
    if (status_ == StatusActive) return false;
    platform::logging::Debug("{}", opening);
    SetLocked(StatusActive);
    return true;
  }

 private:
  void SetLocked(Status status) {
    status_ = status;
    if (statusChannel_ != nullptr) (void)statusChannel_->Send(status);
  }

  const std::shared_ptr<platform::base::Channel<Status>> statusChannel_;
  mutable std::shared_mutex lock_;
  Status status_;  // guarded by lock_
};

}  // namespace qel::streams
