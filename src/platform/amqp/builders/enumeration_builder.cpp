/*
 * Builds a measurements message in two stages: one builder fills the root map of a file, and the
 * other gathers such finished maps into a list.
 */
#include "platform/amqp/builders/enumeration_builder.hpp"

namespace platform::amqp::builders {

EnumerationBuilder& EnumerationBuilder::WithEnumeration(std::string identifier) {
  Set(map_, "enumeration", std::move(identifier));
  return *this;
}

EnumerationBuilder& EnumerationBuilder::WithCreatedTimestamp(const base::Time& created) {
  Set(map_, "created", created.Rfc3339());
  return *this;
}

EnumerationBuilder& EnumerationBuilder::WithMeasurements(List measurements) {
  Set(map_, "measurements", std::move(measurements));
  return *this;
}

MeasurementMessageBuilder& MeasurementMessageBuilder::AddEnumeration(Map enumeration) {
  // Maps are appended without comparing identifiers, so adding the same enumeration twice sends it
  // twice.
  list_.emplace_back(std::move(enumeration));
  return *this;
}

}  // namespace platform::amqp::builders
