// The body root map of an events message ("code", "reported_by", "created", and when known "opened",
// "closed", "gnss"), and GnssBuilder for its position map ("latitude", "longitude", "measured").
//
// Thin builders: each With operation sets one key (a second call replaces the value, keeping the key's
// place), a key never set is absent, nothing is validated. Times are written as RFC 3339 text with whole
// seconds in the zone the time carries. A builder belongs to one task.
#pragma once

#include <string>

#include "platform/amqp/value/value.hpp"
#include "platform/base/time.hpp"

namespace platform::amqp::builders {

class GnssBuilder {
 public:
  // "latitude" and "longitude": AMQP float.
  GnssBuilder& WithLatitude(float latitude);
  GnssBuilder& WithLongitude(float longitude);
  // "measured": when the position was taken.
  GnssBuilder& WithMeasuredTimestamp(const base::Time& measured);

  Map Build() const& { return map_; }
  Map Build() && { return std::move(map_); }

 private:
  Map map_;
};

class EventMessageBuilder {
 public:
  EventMessageBuilder& WithEventCode(std::string code);            // "code"
  EventMessageBuilder& WithReportedBy(std::string reporter);       // "reported_by"
  EventMessageBuilder& WithCreatedTimestamp(const base::Time& t);  // "created"
  EventMessageBuilder& WithOpenedTimestamp(const base::Time& t);   // "opened"
  EventMessageBuilder& WithClosedTimestamp(const base::Time& t);   // "closed"
  EventMessageBuilder& WithGnss(Map position);                     // "gnss", made by GnssBuilder

  Map Build() const& { return map_; }
  Map Build() && { return std::move(map_); }

 private:
  Map map_;
};

}  // namespace platform::amqp::builders
