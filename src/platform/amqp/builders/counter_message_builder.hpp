// The body root map of a counters message, one per counters enumeration file: "enumeration", "created",
// "counters".
//
// A thin builder: each With operation sets one key (a second call replaces the value, keeping the key's
// place), nothing is validated. A builder belongs to one task.
#pragma once

#include <string>

#include "platform/amqp/value/value.hpp"
#include "platform/base/time.hpp"

namespace platform::amqp::builders {

class CounterMessageBuilder {
 public:
  // "enumeration": the enumeration file's header identifier.
  CounterMessageBuilder& WithEnumeration(std::string identifier);
  // "created": the update time as RFC 3339 text with whole seconds, in the time's own zone.
  CounterMessageBuilder& WithCreatedTimestamp(const base::Time& created);
  // "counters": the typed value list of the file (MakeEnumerationList).
  CounterMessageBuilder& WithCounters(List counters);

  Map Build() const& { return map_; }
  Map Build() && { return std::move(map_); }

 private:
  Map map_;
};

}  // namespace platform::amqp::builders
