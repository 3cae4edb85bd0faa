// MeasurementsStore: the latest value of every Diagbox variable received since start-up, from which the
// measurement sender builds the periodic measurement state.
//
// Created once at start-up when measurements are enabled and owned by the component that wires the
// measurement sender; it lives as long as the process. It only grows: an entry is never removed. All members
// may be called from any thread at the same time.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "service/measurements/measurement.hpp"

namespace qel::measurements {

class MeasurementsStore {
 public:
  using Map = std::unordered_map<std::string, Measurement>;

  MeasurementsStore() = default;
  MeasurementsStore(const MeasurementsStore&) = delete;
  MeasurementsStore& operator=(const MeasurementsStore&) = delete;

  // Stores `measurement` under its name, replacing the whole entry held there. The last call wins, also
  // when its timestamp is older than that of the value it replaces.
  void Update(Measurement measurement);

  // A copy of every entry, taken at one moment; later updates do not change it.
  Map GetAll() const;

 private:
  mutable std::mutex mutex_;
  Map values_;  // guarded by mutex_
};

}  // namespace qel::measurements
