// Test and benchmark support: a real HTTP server on a free loopback port that plays the VX gateway. It
// records every request (method, path, the headers the client controls, body) and answers with programmed
// status codes: a queue of answers for the next requests, then a standing answer. It can also hold
// requests unanswered until released, to let the client's time limit strike.
//
// Owned by one test (or benchmark) thread. The server's connection threads run the handler; every member
// may be called from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/mutex.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/server.hpp"

namespace platform::vx::client::testing {

struct ReceivedRequest {
  std::string method{};
  std::string path{};
  std::optional<std::string> content_type{};
  std::optional<std::string> expect{};
  std::optional<std::string> accept{};
  std::string body{};
};

class FakeGateway {
 public:
  // How long a test waits for something that should happen soon; only a broken client hits it.
  static constexpr std::chrono::seconds kDeadline{20};

  FakeGateway()
      : server_("127.0.0.1:0", http::MakeHandler([this](http::ResponseWriter& writer,
                                                        http::Request& request) { Serve(writer, request); })),
        // A server that cannot listen shows as Listening() false.
        serving_([this] { (void)server_.ListenAndServe(); }) {
    listening_ = server_.WaitUntilListening(kDeadline);
  }
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;
  ~FakeGateway() {
    Release();
    server_.Close();
    serving_.join();
  }

  bool Listening() const { return listening_; }
  std::int64_t Port() const {
    const std::string address = server_.Address();
    return std::stoll(address.substr(address.rfind(':') + 1));
  }

  // The answer to every request once the queued answers are used up (200 at first).
  void AnswerWith(int status) EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    standing_status_ = status;
  }
  // Answers for the next requests, in order, before the standing answer.
  void AnswerNext(std::vector<int> statuses) EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    queued_statuses_.insert(queued_statuses_.end(), statuses.begin(), statuses.end());
  }
  // Adds a Location header to 3xx answers.
  void RedirectTo(std::string location) EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    location_ = std::move(location);
  }
  // Requests from now on are recorded and then held unanswered until Release.
  void Hold() EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    hold_ = true;
  }
  void Release() EXCLUDES(mutex_) {
    {
      base::MutexLock lock(mutex_);
      hold_ = false;
    }
    changed_.notify_all();
  }

  std::vector<ReceivedRequest> Requests() const EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    return requests_;
  }
  std::size_t Count() const EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    return requests_.size();
  }
  // Blocks until at least `count` requests have arrived (true) or kDeadline has passed (false).
  bool WaitForRequests(std::size_t count) const EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    return lock.WaitFor(changed_, kDeadline, [&]() REQUIRES(mutex_) { return requests_.size() >= count; });
  }

 private:
  void Serve(http::ResponseWriter& writer, http::Request& request) EXCLUDES(mutex_) {
    ReceivedRequest received{.method = std::string(request.Method()), .path = std::string(request.Path())};
    if (auto value = request.Header().Get("Content-Type")) received.content_type = std::string(*value);
    if (auto value = request.Header().Get("Expect")) received.expect = std::string(*value);
    if (auto value = request.Header().Get("Accept")) received.accept = std::string(*value);
    char buffer[4096];
    for (;;) {
      auto read = request.Body().Read(buffer);
      if (!read || *read == 0) break;
      received.body.append(buffer, *read);
    }
    int status = 0;
    std::string location;
    {
      base::MutexLock lock(mutex_);
      requests_.push_back(std::move(received));
      changed_.notify_all();
      lock.Wait(changed_, [this]() REQUIRES(mutex_) { return !hold_; });
      if (!queued_statuses_.empty()) {
        status = queued_statuses_.front();
        queued_statuses_.pop_front();
      } else {
        status = standing_status_;
      }
      location = location_;
    }
    if (status >= 300 && status < 400 && !location.empty()) writer.Header().Set("Location", location);
    writer.WriteHeader(status);
  }

  mutable base::Mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedRequest> requests_ GUARDED_BY(mutex_);
  std::deque<int> queued_statuses_ GUARDED_BY(mutex_);
  int standing_status_ GUARDED_BY(mutex_) = 200;
  std::string location_ GUARDED_BY(mutex_);
  bool hold_ GUARDED_BY(mutex_) = false;

  http::Server server_;
  std::thread serving_;  // runs ListenAndServe; joined by the destructor
  bool listening_ = false;
};

}  // namespace platform::vx::client::testing
