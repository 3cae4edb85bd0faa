// The state that the Proton container thread shares with the callers of the client's handles: whether a
// connection, session or link still works (and why not), and the way to hand work to the container thread
// in a connection's context.
//
// These objects hold no Proton object, so that they may be destroyed on any thread. The container thread
// writes them; any thread reads them. Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <proton/work_queue.hpp>

#include "platform/amqp/proton_operation.hpp"
#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"

namespace platform::amqp::proton_detail {

class ConnectionCore;
struct SessionEntry;
struct LinkEntry;

// Whether an endpoint still works; once failed, the first failure is kept.
class EndpointStatus {
 public:
  bool Failed() const { return failed_.load(std::memory_order_acquire); }

  // The failure; `fallback` while the endpoint has not failed.
  base::Error Failure(const base::Error& fallback) const EXCLUDES(mutex_);

  // Records the failure unless one is recorded already; false in that case.
  bool MarkFailed(const base::Error& failure) EXCLUDES(mutex_);

 private:
  std::atomic<bool> failed_{false};  // set once failure_ is, for reads without the lock
  mutable base::Mutex mutex_;
  std::optional<base::Error> failure_ GUARDED_BY(mutex_);
};

struct SessionState {
  EndpointStatus status;
  std::weak_ptr<SessionEntry> entry;  // container thread only
};

struct LinkState {
  EndpointStatus status;
  std::weak_ptr<LinkEntry> entry;  // container thread only
};

class ConnectionState : public std::enable_shared_from_this<ConnectionState> {
 public:
  bool Failed() const { return status_.Failed(); }
  base::Error Failure() const;

  // Container thread: the connection's work queue and handler, valid until Unbind.
  void Bind(proton::work_queue* queue, std::weak_ptr<ConnectionCore> core) EXCLUDES(mutex_);
  // Container thread, when the transport has closed: no more work is accepted.
  void Unbind() EXCLUDES(mutex_);
  // Container thread: see EndpointStatus. Tells the watcher the first time.
  bool MarkFailed(const base::Error& failure) EXCLUDES(mutex_);

  // Any thread: `watcher` is called when the connection fails or one of its sessions ends (NotifyWatcher),
  // and at once when the connection has failed already.
  void Watch(std::function<void()> watcher) EXCLUDES(mutex_);
  // Container thread: a session on the connection ended.
  void NotifyWatcher() EXCLUDES(mutex_);

  // Runs `work` on the container thread in the connection's context. When the connection is gone, now or
  // before the work runs, `operation` is failed with the connection's failure instead.
  void Post(std::shared_ptr<PendingOperation> operation, std::function<void(ConnectionCore&)> work)
      EXCLUDES(mutex_);

 private:
  EndpointStatus status_;
  // Held while work is added to the queue, so that Unbind cannot retire the queue under an add.
  mutable base::Mutex mutex_;
  proton::work_queue* queue_ GUARDED_BY(mutex_) = nullptr;
  std::weak_ptr<ConnectionCore> core_ GUARDED_BY(mutex_);
  std::function<void()> watcher_ GUARDED_BY(mutex_);
};

}  // namespace platform::amqp::proton_detail
