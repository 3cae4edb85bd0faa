/*
 * Fills the root map of a counters message key by key; each method returns the builder so that
 * calls can be chained, and the identifier and list are moved in.
 */
#include "platform/amqp/builders/counter_message_builder.hpp"

namespace platform::amqp::builders {

CounterMessageBuilder& CounterMessageBuilder::WithEnumeration(std::string identifier) {
  Set(map_, "enumeration", std::move(identifier));
  return *this;
}

CounterMessageBuilder& CounterMessageBuilder::WithCreatedTimestamp(const base::Time& created) {
  Set(map_, "created", created.Rfc3339());
  return *this;
}

CounterMessageBuilder& CounterMessageBuilder::WithCounters(List counters) {
  Set(map_, "counters", std::move(counters));
  return *this;
}

}  // namespace platform::amqp::builders
