// Test support for handlers of streaming requests: a request body that the test feeds piece by piece
// while the handler reads it on another thread (PipeSource), a request over such a body
// (StreamingRequest), and a poll with a deadline (Eventually) to wait for what the handler does.
//
// A PipeSource is written by the test thread and read by the one thread that serves the request; the
// test keeps it and the request alive until that thread has been joined.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/base/byte_source.hpp"
#include "platform/base/mutex.hpp"
#include "platform/http/handler.hpp"

namespace qel::testing {

// Read blocks until the test writes more bytes or closes the body.
class PipeSource final : public platform::base::ByteSource {
 public:
  // Appends `text` to what Read delivers.
  void Write(std::string_view text) EXCLUDES(mutex_) {
    {
      platform::base::MutexLock lock(mutex_);
      pending_ += text;
    }
    changed_.notify_all();
  }

  // Ends the body: once everything written has been read, Read returns 0.
  void Close() EXCLUDES(mutex_) {
    {
      platform::base::MutexLock lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  platform::base::Result<std::size_t> Read(std::span<char> buffer) EXCLUDES(mutex_) override {
    platform::base::MutexLock lock(mutex_);
    lock.Wait(changed_, [this]() REQUIRES(mutex_) { return !pending_.empty() || closed_; });
    const std::size_t count = std::min(buffer.size(), pending_.size());
    pending_.copy(buffer.data(), count);
    pending_.erase(0, count);
    return count;
  }

 private:
  platform::base::Mutex mutex_;
  std::condition_variable changed_;
  std::string pending_ GUARDED_BY(mutex_);  // written, not yet read
  bool closed_ GUARDED_BY(mutex_) = false;
};

// A request whose body is `body`, which the request borrows.
class StreamingRequest final : public platform::http::Request {
 public:
  StreamingRequest(std::string method, std::string target, platform::base::ByteSource& body)
      : method_(std::move(method)), target_(std::move(target)), body_(body) {}

  std::string_view Method() const override { return method_; }
  std::string_view Target() const override { return target_; }
  std::string_view Path() const override { return std::string_view(target_).substr(0, target_.find('?')); }
  const platform::http::Headers& Header() const override { return headers_; }
  platform::base::ByteSource& Body() override { return body_; }

 private:
  std::string method_;
  std::string target_;
  platform::http::Headers headers_;
  platform::base::ByteSource& body_;
};

// Polls `condition` until it holds (true) or a generous deadline passes (false).
inline bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace qel::testing
