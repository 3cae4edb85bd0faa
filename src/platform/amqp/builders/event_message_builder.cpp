#include "platform/amqp/builders/event_message_builder.hpp"

namespace platform::amqp::builders {

GNSSBuilder& GNSSBuilder::WithLatitude(float latitude) {
  Set(map_, "latitude", latitude);
  return *this;
}

GNSSBuilder& GNSSBuilder::WithLongitude(float longitude) {
  Set(map_, "longitude", longitude);
  return *this;
}

GNSSBuilder& GNSSBuilder::WithMeasuredTimestamp(const base::Time& measured) {
  Set(map_, "measured", measured.RFC3339());
  return *this;
}

EventMessageBuilder& EventMessageBuilder::WithEventCode(std::string code) {
  Set(map_, "code", std::move(code));
  return *this;
}

EventMessageBuilder& EventMessageBuilder::WithReportedBy(std::string reporter) {
  Set(map_, "reported_by", std::move(reporter));
  return *this;
}

EventMessageBuilder& EventMessageBuilder::WithCreatedTimestamp(const base::Time& t) {
  Set(map_, "created", t.RFC3339());
  return *this;
}

EventMessageBuilder& EventMessageBuilder::WithOpenedTimestamp(const base::Time& t) {
  Set(map_, "opened", t.RFC3339());
  return *this;
}

EventMessageBuilder& EventMessageBuilder::WithClosedTimestamp(const base::Time& t) {
  Set(map_, "closed", t.RFC3339());
  return *this;
}

EventMessageBuilder& EventMessageBuilder::WithGNSS(Map position) {
  Set(map_, "gnss", std::move(position));
  return *this;
}

}  // namespace platform::amqp::builders
