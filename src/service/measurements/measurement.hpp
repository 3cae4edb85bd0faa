// Measurement: one value of one Diagbox variable, as the variable stream and the event contexts deliver it.
//
// A plain value, passed by value through the measurement and event-context queues.
#pragma once

#include <string>

#include "platform/base/time.hpp"

namespace qel::measurements {

struct Measurement {
  std::string name;                  // the variable's name: the key under which the value is stored
  std::string string_value;          // the value exactly as received, never converted here
  platform::base::Time timestamp{};  // the Diagbox's time of the value: whole seconds, local zone
  platform::base::Time recorded{};   // when the service parsed the value: local zone
};

}  // namespace qel::measurements
