// The body of a measurements message: EnumerationBuilder makes the root map of one measurement enumeration
// file ("enumeration", "created", "measurements"), MeasurementMessageBuilder collects root maps into the
// list that is the message body.
//
// Thin builders: each With operation sets one key (a second call replaces the value, keeping the key's
// place), nothing is validated. A builder belongs to one task.
#pragma once

#include <string>

#include "platform/amqp/value/value.hpp"
#include "platform/base/time.hpp"

namespace platform::amqp::builders {

class EnumerationBuilder {
 public:
  // "enumeration": the enumeration file's header identifier.
  EnumerationBuilder& WithEnumeration(std::string identifier);
  // "created": the update time as RFC 3339 text with whole seconds, in the time's own zone.
  EnumerationBuilder& WithCreatedTimestamp(const base::Time& created);
  // "measurements": the typed value list of the file (MakeEnumerationList).
  EnumerationBuilder& WithMeasurements(List measurements);

  Map Build() const& { return map_; }
  Map Build() && { return std::move(map_); }

 private:
  Map map_;
};

class MeasurementMessageBuilder {
 public:
  // Appends one root map made by EnumerationBuilder.
  MeasurementMessageBuilder& AddEnumeration(Map enumeration);

  List Build() const& { return list_; }
  List Build() && { return std::move(list_); }

 private:
  List list_;
};

}  // namespace platform::amqp::builders
