/*
 * Builds an events message and its position map by setting one key per call. The position is built
 * first, with its own builder, and the finished map is then nested in the event under "gnss".
 */
#include "platform/amqp/builders/event_message_builder.hpp"

namespace platform::amqp::builders {

GnssBuilder& GnssBuilder::WithLatitude(float latitude) {
  // The argument stays a float on its way into the map; a double here would change the kind of the
  // value that is sent.
  Set(map_, "latitude", latitude);
  return *this;
}

GnssBuilder& GnssBuilder::WithLongitude(float longitude) {
  Set(map_, "longitude", longitude);
  return *this;
}

GnssBuilder& GnssBuilder::WithMeasuredTimestamp(const base::Time& measured) {
  // Times go in as strings, not as AMQP timestamps.
  Set(map_, "measured", measured.Rfc3339());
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
  Set(map_, "created", t.Rfc3339());
  return *this;
}

EventMessageBuilder& EventMessageBuilder::WithOpenedTimestamp(const base::Time& t) {
  Set(map_, "opened", t.Rfc3339());
  return *this;
}

EventMessageBuilder& EventMessageBuilder::WithClosedTimestamp(const base::Time& t) {
  Set(map_, "closed", t.Rfc3339());
  return *this;
}

EventMessageBuilder& EventMessageBuilder::WithGnss(Map position) {
  // An empty map is stored like any other, so the call should be left out when no position is
  // known.
  Set(map_, "gnss", std::move(position));
  return *this;
}

}  // namespace platform::amqp::builders
