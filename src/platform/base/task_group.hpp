// A group of background threads that share one stop signal and are stopped and joined together: the
// owner's way to end every task it started, in one call, at shutdown.
//
// Owned by the component (or the entry point) that starts the tasks. Start and StopAndJoin are called by
// the owner's thread; the tasks see only their std::stop_token.
#pragma once

#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace platform::base {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { StopAndJoin(); }

  // Runs `task(std::stop_token)` on a new thread that the group owns.
  template <class Task>
  void Start(Task&& task) {
    threads_.emplace_back(
        [task = std::forward<Task>(task), token = stop_.get_token()]() mutable { task(token); });
  }

  // Requests every task to stop, then waits until all have ended. Idempotent.
  void StopAndJoin() {
    stop_.request_stop();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    threads_.clear();
  }

 private:
  std::stop_source stop_;
  std::vector<std::thread> threads_;
};

}  // namespace platform::base
