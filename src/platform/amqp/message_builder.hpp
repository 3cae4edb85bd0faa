// MessageBuilder: gives an outgoing message the service's envelope, one With call at a time.
//
//   auto message = NewMessageBuilder()
//                      .WithSubject(address)
//                      .WithCreationTimestamp(created)
//                      .WithExpiration(std::chrono::minutes(10))
//                      .WithProperty("x-generated-by", "qel_kvor")
//                      .WithPayload(root_map)
//                      .Build();
//
// A builder serves for one message: Build hands the message out and leaves the builder empty. It belongs
// to the one task that uses it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/amqp/message.hpp"
#include "platform/amqp/value/value.hpp"
#include "platform/base/error.hpp"
#include "platform/base/time.hpp"

namespace platform::amqp {

class MessageBuilder {
 public:
  using Clock = std::chrono::system_clock;

  // Creates the properties if absent and sets the subject.
  MessageBuilder& WithSubject(std::string subject);

  // Creates the properties if absent and sets the creation time: the time's millisecond (rounded toward
  // the past), for every time however far from today.
  MessageBuilder& WithCreationTimestamp(Timestamp created);
  MessageBuilder& WithCreationTimestamp(Clock::time_point created) {
    return WithCreationTimestamp(std::chrono::floor<std::chrono::milliseconds>(created));
  }
  MessageBuilder& WithCreationTimestamp(const base::Time& created) {
    return WithCreationTimestamp(Timestamp(std::chrono::milliseconds(created.UnixMilli())));
  }

  // Creates the properties if absent and sets the absolute expiry time to the creation time plus `ttl`,
  // or to the current time plus `ttl` when no creation time is set yet. A sum beyond the largest AMQP
  // timestamp (a creation time some 292 million years ahead) is that largest timestamp.
  MessageBuilder& WithExpiration(Clock::duration ttl);

  // Creates the application properties if absent and sets `key` to `value` (replacing an earlier value).
  MessageBuilder& WithProperty(std::string_view key, Value value);

  // Sets the body. A value that is not a list is wrapped as the only element of a new list; a list is
  // taken as it is.
  MessageBuilder& WithPayload(Value payload);

  // The message, checked in this order: "no message properties set", "missing required property
  // Subject", "missing payload". A missing creation time is set to the current time. The builder is
  // empty afterwards, whatever the outcome.
  base::Result<Message> Build();

 private:
  Properties& EnsureProperties();

  Message message_;
};

inline MessageBuilder NewMessageBuilder() { return MessageBuilder(); }

}  // namespace platform::amqp
