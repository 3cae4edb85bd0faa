#include "service/measurements/measurement_set.hpp"

#include <cstddef>

namespace qel::measurements {
namespace {

// Most Diagbox values are short numbers; reserving this many bytes per name (comma included) means the
// result is reallocated rarely, if at all, without a second pass over the map to measure it exactly.
constexpr std::size_t kReservedBytesPerName = 8;

}  // namespace

bool MeasurementSet::IsEmpty() const { return timestamp.IsZero() && measurements.empty(); }

bool MeasurementSet::IsValid() const {
  static const std::string kDateTimeName = kDateTimeVariableName;
  return !IsEmpty() && measurements.contains(kDateTimeName);
}

std::string MeasurementSet::GetValueString(std::span<const std::string> names) const {
  std::string values;
  if (names.empty()) return values;
  values.reserve(names.size() * kReservedBytesPerName);
  bool first = true;
  for (const std::string& name : names) {
    if (!first) values.push_back(',');
    first = false;
    if (auto it = measurements.find(name); it != measurements.end()) values.append(it->second.string_value);
  }
  return values;
}

}  // namespace qel::measurements
