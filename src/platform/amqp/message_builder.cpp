#include "platform/amqp/message_builder.hpp"

#include <utility>

namespace platform::amqp {

Properties& MessageBuilder::EnsureProperties() {
  if (!message_.properties) message_.properties.emplace();
  return *message_.properties;
}

MessageBuilder& MessageBuilder::WithSubject(std::string subject) {
  EnsureProperties().subject = std::move(subject);
  return *this;
}

MessageBuilder& MessageBuilder::WithCreationTimestamp(Clock::time_point created) {
  EnsureProperties().creation_time = created;
  return *this;
}

MessageBuilder& MessageBuilder::WithExpiration(Clock::duration ttl) {
  Properties& properties = EnsureProperties();
  properties.absolute_expiry_time = properties.creation_time.value_or(Clock::now()) + ttl;
  return *this;
}

MessageBuilder& MessageBuilder::WithProperty(std::string_view key, Value value) {
  if (!message_.application_properties) message_.application_properties.emplace();
  Set(*message_.application_properties, key, std::move(value));
  return *this;
}

MessageBuilder& MessageBuilder::WithPayload(Value payload) {
  if (payload.Is<List>()) {
    message_.body = std::move(payload);
  } else {
    message_.body = Value(List{std::move(payload)});
  }
  return *this;
}

base::Result<Message> MessageBuilder::Build() {
  Message message = std::exchange(message_, Message());
  if (!message.properties) return base::Fail("no message properties set");
  if (!message.properties->subject) return base::Fail("missing required property Subject");
  if (!message.body) return base::Fail("missing payload");
  if (!message.properties->creation_time) message.properties->creation_time = Clock::now();
  return message;
}

}  // namespace platform::amqp
