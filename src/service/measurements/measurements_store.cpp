#include "service/measurements/measurements_store.hpp"

#include <utility>

namespace qel::measurements {

void MeasurementsStore::Update(Measurement measurement) {
  std::lock_guard lock(mutex_);
  if (auto it = values_.find(measurement.Name); it != values_.end()) {
    it->second = std::move(measurement);
    return;
  }
  // The key is copied before the measurement (and its name) is moved into the map.
  std::string name = measurement.Name;
  values_.emplace(std::move(name), std::move(measurement));
}

MeasurementsStore::Map MeasurementsStore::GetAll() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace qel::measurements
