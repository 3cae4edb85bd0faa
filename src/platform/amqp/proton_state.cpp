#include "platform/amqp/proton_state.hpp"

#include <exception>
#include <utility>

#include "platform/amqp/proton_client.hpp"

namespace platform::amqp::proton_detail {
namespace {

// Work handed to a connection's queue. Proton drops the queued work of a connection that ends; the task
// then fails its operation as it is destroyed, so that nobody waits for work that will never run.
class Task {
 public:
  Task(std::shared_ptr<const ConnectionState> connection, std::shared_ptr<PendingOperation> operation,
       std::function<void(ConnectionCore&)> work)
      : connection_(std::move(connection)), operation_(std::move(operation)), work_(std::move(work)) {}
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (!ran_) operation_->Fail(connection_->Failure());
  }

  void Run(const std::weak_ptr<ConnectionCore>& core) {
    std::shared_ptr<ConnectionCore> alive = core.lock();
    if (!alive) return;
    ran_ = true;
    try {
      work_(*alive);
    } catch (const std::exception& e) {  // Proton throws on misuse; the caller gets it as an error
      operation_->Fail(base::Errorf("amqp client: {}", e.what()));
    }
  }

 private:
  std::shared_ptr<const ConnectionState> connection_;
  std::shared_ptr<PendingOperation> operation_;
  std::function<void(ConnectionCore&)> work_;
  bool ran_ = false;
};

}  // namespace

base::Error EndpointStatus::Failure(const base::Error& fallback) const {
  base::MutexLock lock(mutex_);
  return failure_.value_or(fallback);
}

bool EndpointStatus::MarkFailed(const base::Error& failure) {
  base::MutexLock lock(mutex_);
  if (failure_) return false;
  failure_ = failure;
  failed_.store(true, std::memory_order_release);
  return true;
}

base::Error ConnectionState::Failure() const { return status_.Failure(kConnectionLost.WithDetail("closed")); }

bool ConnectionState::MarkFailed(const base::Error& failure) {
  if (!status_.MarkFailed(failure)) return false;
  NotifyWatcher();
  return true;
}

void ConnectionState::Watch(std::function<void()> watcher) {
  {
    base::MutexLock lock(mutex_);
    watcher_ = std::move(watcher);
  }
  if (Failed()) NotifyWatcher();
}

void ConnectionState::NotifyWatcher() {
  std::function<void()> watcher;
  {
    base::MutexLock lock(mutex_);
    watcher = watcher_;
  }
  if (watcher) watcher();
}

void ConnectionState::Bind(proton::work_queue* queue, std::weak_ptr<ConnectionCore> core) {
  base::MutexLock lock(mutex_);
  queue_ = queue;
  core_ = std::move(core);
}

void ConnectionState::Unbind() {
  base::MutexLock lock(mutex_);
  queue_ = nullptr;
}

void ConnectionState::Post(std::shared_ptr<PendingOperation> operation,
                           std::function<void(ConnectionCore&)> work) {
  auto task = std::make_shared<Task>(shared_from_this(), std::move(operation), std::move(work));
  base::MutexLock lock(mutex_);
  if (queue_ == nullptr) return;  // the task fails the operation when it goes out of scope
  queue_->add([task, core = core_] { task->Run(core); });
}

}  // namespace platform::amqp::proton_detail
