// The records of the event stream: one condition-monitoring event of the Diagbox, its position, and the
// measurements taken when it opened (its event context).
//
// Plain values, passed by value through the event and event-context queues.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/time.hpp"
#include "service/measurements/measurement.hpp"

namespace qel::streams {

struct GPS {
  float Latitude = 0;
  float Longitude = 0;
};

struct Event {
  std::string EventId;                            // as written in the line
  std::optional<platform::base::Time> StartTime;  // UTC, millisecond precision
  std::optional<platform::base::Time> CloseTime;  // UTC, millisecond precision
  std::optional<GPS> Gps;                         // only when latitude and longitude were both given
  std::optional<float> Speed;
  platform::base::Time Recorded;    // the service's clock when the line was parsed (local)
  std::int64_t SequenceNumber = 0;  // 0 when the field is empty
};

struct EventContext {
  std::string EventId;
  platform::base::Time Timestamp;                       // the event's start time
  std::vector<measurements::Measurement> Measurements;  // one per variable name, in no particular order
};

}  // namespace qel::streams
