/*
 * Keeps one entry per name in a hash map behind a single mutex. Reads return copies, so callers
 * work on their result without the lock.
 */
#include "service/measurements/measurements_store.hpp"

#include <utility>

namespace qel::measurements {

// Zero and negative limits both become 0; a plain cast would turn -1 into a huge limit.
MeasurementsStore::MeasurementsStore(std::int64_t max_variables)
    : max_variables_(max_variables > 0 ? static_cast<std::size_t>(max_variables) : 0) {}

bool MeasurementsStore::Update(Measurement measurement) {
  platform::base::MutexLock lock(mutex_);
  if (auto it = values_.find(measurement.name); it != values_.end()) {
    it->second = std::move(measurement);
    return true;
  }
  // Reached for new names only, so a full store still updates the names it knows.
  if (max_variables_ != 0 && values_.size() >= max_variables_) return false;
  // The key is copied before the measurement (and its name) is moved into the map.
  std::string name = measurement.name;
  values_.emplace(std::move(name), std::move(measurement));
  return true;
}

MeasurementsStore::Map MeasurementsStore::GetAll() const {
  platform::base::MutexLock lock(mutex_);
  return values_;
}

MeasurementsStore::Map MeasurementsStore::Get(std::span<const std::string> names) const {
  Map selected;
  selected.reserve(names.size());
  platform::base::MutexLock lock(mutex_);
  for (const std::string& name : names) {
    // A name listed twice is copied once, as insert leaves an existing key alone.
    if (auto it = values_.find(name); it != values_.end()) selected.insert(*it);
  }
  return selected;
}

std::size_t MeasurementsStore::Size() const {
  platform::base::MutexLock lock(mutex_);
  return values_.size();
}

}  // namespace qel::measurements
