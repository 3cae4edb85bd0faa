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
  float latitude = 0;
  float longitude = 0;
};

struct Event {
  std::string event_id;                            // as written in the line
  std::optional<platform::base::Time> start_time;  // UTC, millisecond precision
  std::optional<platform::base::Time> close_time;  // UTC, millisecond precision
  std::optional<GPS> gps;                          // only when latitude and longitude were both given
  std::optional<float> speed;
  platform::base::Time recorded;     // the service's clock when the line was parsed (local)
  std::int64_t sequence_number = 0;  // 0 when the field is empty
};

struct EventContext {
  std::string event_id;
  platform::base::Time timestamp;                       // the event's start time
  std::vector<measurements::Measurement> measurements;  // one per variable name, in no particular order
};

}  // namespace qel::streams
