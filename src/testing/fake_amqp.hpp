// Test support: an in-memory AMQP Connection that records what the service sends, for unit tests of the
// senders. Tests of what arrives on the wire use the real peer instead (amqp_peer.hpp).
//
// Thread-safe: senders call it from their tasks while the test reads it.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/amqp/connection.hpp"
#include "platform/base/mutex.hpp"

namespace qel::testing {

class FakeAmqpConnection final : public platform::amqp::Connection,
                                 public std::enable_shared_from_this<FakeAmqpConnection> {
 public:
  struct Sent {
    std::string address;
    platform::amqp::Message message;
  };

  // `addresses`: the form of the target addresses the senders ask for.
  explicit FakeAmqpConnection(platform::amqp::AddressTemplate addresses = {})
      : platform::amqp::Connection(std::move(addresses)) {}

  void Close() override {}

  // Always connected; it counts nothing.
  platform::amqp::ConnectionStatus Status() const override {
    return {.state = platform::amqp::ConnectionStatus::State::kConnected};
  }

  platform::base::Result<std::shared_ptr<platform::amqp::Sender>> GetSender(std::string_view address)
      EXCLUDES(mutex_) override {
    platform::base::MutexLock lock(mutex_);
    if (get_sender_error_) return platform::base::Fail(*get_sender_error_);
    return std::make_shared<FakeSender>(shared_from_this(), std::string(address));
  }

  // From now on GetSender fails with `error` (nullopt: succeeds again).
  void FailGetSender(std::optional<platform::base::Error> error) EXCLUDES(mutex_) {
    platform::base::MutexLock lock(mutex_);
    get_sender_error_ = std::move(error);
  }
  // From now on Send fails with `error` (nullopt: succeeds again); nothing is recorded then.
  void FailSend(std::optional<platform::base::Error> error) EXCLUDES(mutex_) {
    platform::base::MutexLock lock(mutex_);
    send_error_ = std::move(error);
  }

  // While held, Send waits (as on a broker that does not answer) and reports how many wait; releasing
  // lets them go on.
  void HoldSends(bool held) EXCLUDES(mutex_) {
    {
      platform::base::MutexLock lock(mutex_);
      held_ = held;
    }
    released_.notify_all();
  }
  int SendsWaiting() const EXCLUDES(mutex_) {
    platform::base::MutexLock lock(mutex_);
    return waiting_;
  }

  std::vector<Sent> Messages() const EXCLUDES(mutex_) {
    platform::base::MutexLock lock(mutex_);
    return sent_;
  }

 private:
  class FakeSender final : public platform::amqp::Sender {
   public:
    FakeSender(std::shared_ptr<FakeAmqpConnection> connection, std::string address)
        : connection_(std::move(connection)), address_(std::move(address)) {}
    void Close() override {}
    platform::base::Result<void> Send(const platform::amqp::Message& message) override {
      platform::base::MutexLock lock(connection_->mutex_);
      ++connection_->waiting_;
      lock.Wait(connection_->released_,
                [this]() REQUIRES(connection_->mutex_) { return !connection_->held_; });
      --connection_->waiting_;
      if (connection_->send_error_) return platform::base::Fail(*connection_->send_error_);
      connection_->sent_.push_back({address_, message});
      return {};
    }

   private:
    std::shared_ptr<FakeAmqpConnection> connection_;
    std::string address_;
  };

  mutable platform::base::Mutex mutex_;
  std::optional<platform::base::Error> get_sender_error_ GUARDED_BY(mutex_);
  std::optional<platform::base::Error> send_error_ GUARDED_BY(mutex_);
  std::vector<Sent> sent_ GUARDED_BY(mutex_);
  bool held_ GUARDED_BY(mutex_) = false;
  int waiting_ GUARDED_BY(mutex_) = 0;
  std::condition_variable released_;
};

}  // namespace qel::testing
