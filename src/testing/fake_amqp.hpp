// Test support: an in-memory AMQP Connection that records what the service sends, for unit tests of the
// senders. Tests of what arrives on the wire use the real peer instead (amqp_peer.hpp).
//
// Thread-safe: senders call it from their tasks while the test reads it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/amqp/connection.hpp"

namespace qel::testing {

class FakeAmqpConnection final : public platform::amqp::Connection,
                                 public std::enable_shared_from_this<FakeAmqpConnection> {
 public:
  struct Sent {
    std::string address;
    platform::amqp::Message message;
  };

  void Close() override {}

  platform::base::Result<std::shared_ptr<platform::amqp::Sender>> GetSender(
      std::string_view address) override {
    std::lock_guard lock(mutex_);
    if (get_sender_error_) return platform::base::Fail(*get_sender_error_);
    return std::make_shared<FakeSender>(shared_from_this(), std::string(address));
  }

  // From now on GetSender fails with `error` (nullopt: succeeds again).
  void FailGetSender(std::optional<platform::base::Error> error) {
    std::lock_guard lock(mutex_);
    get_sender_error_ = std::move(error);
  }
  // From now on Send fails with `error` (nullopt: succeeds again); nothing is recorded then.
  void FailSend(std::optional<platform::base::Error> error) {
    std::lock_guard lock(mutex_);
    send_error_ = std::move(error);
  }

  std::vector<Sent> Messages() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  class FakeSender final : public platform::amqp::Sender {
   public:
    FakeSender(std::shared_ptr<FakeAmqpConnection> connection, std::string address)
        : connection_(std::move(connection)), address_(std::move(address)) {}
    void Close() override {}
    platform::base::Result<void> Send(const platform::amqp::Message& message) override {
      std::lock_guard lock(connection_->mutex_);
      if (connection_->send_error_) return platform::base::Fail(*connection_->send_error_);
      connection_->sent_.push_back({address_, message});
      return {};
    }

   private:
    std::shared_ptr<FakeAmqpConnection> connection_;
    std::string address_;
  };

  mutable std::mutex mutex_;
  std::optional<platform::base::Error> get_sender_error_;  // guarded by mutex_
  std::optional<platform::base::Error> send_error_;        // guarded by mutex_
  std::vector<Sent> sent_;                                 // guarded by mutex_
};

}  // namespace qel::testing
