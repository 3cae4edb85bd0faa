/*
 * Collects the parts of a message through chained setters and checks them when Build is called.
 * The setters create the optional sections on first use, so a section that is never touched stays
 * absent. WithExpiration depends on call order: it counts from the creation time only if that has
 * already been set.
 */
#include "platform/amqp/message_builder.hpp"

#include <cstdint>
#include <limits>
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

MessageBuilder& MessageBuilder::WithCreationTimestamp(Timestamp created) {
  EnsureProperties().creation_time = created;
  return *this;
}

MessageBuilder& MessageBuilder::WithExpiration(Clock::duration ttl) {
  Properties& properties = EnsureProperties();
  // Otherwise counts from the current time, without storing it as the creation time.
  const Timestamp created =
      properties.creation_time.value_or(std::chrono::floor<std::chrono::milliseconds>(Clock::now()));
  // Rounds up so that the lifetime is never shortened: 1500 microseconds count as 2 ms.
  const auto ttl_ms = std::chrono::ceil<std::chrono::milliseconds>(ttl).count();
  std::int64_t expiry = 0;
  if (__builtin_add_overflow(created.time_since_epoch().count(), ttl_ms, &expiry)) {
    // Saturates instead of wrapping; the sign of the lifetime tells which end was passed.
    expiry = ttl_ms < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  properties.absolute_expiry_time = Timestamp(std::chrono::milliseconds(expiry));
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
    // The body is always a list, so a single value such as 5 becomes a list holding just 5.
    message_.body = Value(List{std::move(payload)});
  }
  return *this;
}

base::Result<Message> MessageBuilder::Build() {
  // Empties the builder before the checks, so a failed Build discards the collected parts too.
  Message message = std::exchange(message_, Message());
  if (!message.properties) return base::Fail("no message properties set");
  if (!message.properties->subject) return base::Fail("missing required property Subject");
  if (!message.body) return base::Fail("missing payload");
  if (!message.properties->creation_time) {
    message.properties->creation_time = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
  }
  return message;
}

}  // namespace platform::amqp
