// MeasurementSet: the Diagbox variable values that belong to one moment, as the measurement sender assembles
// them (the periodic measurement state, or the measurements recorded with an event) and the message
// preparation turns them into outgoing messages.
//
// A plain value with no synchronisation of its own: whoever holds a set owns it; copy or move it between
// threads, but do not share one instance between threads while any of them modifies it.
#pragma once

#include <span>
#include <string>
#include <unordered_map>

#include "platform/base/time.hpp"
#include "service/measurements/measurement.hpp"

namespace qel::measurements {

// The variable that carries the Diagbox's clock; a measurement state without it is not sent.
inline constexpr char kDateTimeVariableName[] = "MPU_CDateTimeSec";

struct MeasurementSet {
  // The moment of the set: the sending time of a periodic state, the start time of an event's context.
  platform::base::Time timestamp;
  // The values by variable name; at most one per name.
  std::unordered_map<std::string, Measurement> measurements;

  // True when the timestamp is the zero time and there are no measurements. A set with only a timestamp, or
  // only measurements, is not empty.
  bool IsEmpty() const;

  // True when the set is not empty and holds a value of kDateTimeVariableName.
  bool IsValid() const;

  // The values of `names`, in the order of `names`, joined with ","; a name without a value contributes the
  // empty text. The result has one comma fewer than `names` has entries, and is empty for no names.
  // Runs on every measurement cycle with up to tens of thousands of names.
  std::string GetValueString(std::span<const std::string> names) const;
};

}  // namespace qel::measurements
