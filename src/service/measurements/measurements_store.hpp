// MeasurementsStore: the latest value of every Diagbox variable received since start-up, from which the
// measurement sender builds the periodic measurement state.
//
// Created once at start-up when measurements are enabled and owned by the component that wires the
// measurement sender; it lives as long as the process. It only grows, up to its limit of distinct names: an
// entry is never removed, and a new name beyond the limit is refused while known names keep updating. All
// members may be called from any thread at the same time; the one mutex is held only to look up, copy or
// store entries, never while a caller does anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/base/mutex.hpp"
#include "service/measurements/measurement.hpp"

namespace qel::measurements {

class MeasurementsStore {
 public:
  using Map = std::unordered_map<std::string, Measurement>;

  // The number of distinct names kept unless configured otherwise.
  static constexpr std::int64_t kDefaultMaxVariables = 100000;

  // A store that keeps at most `max_variables` distinct names; 0 or less: no limit.
  explicit MeasurementsStore(std::int64_t max_variables = kDefaultMaxVariables);
  MeasurementsStore(const MeasurementsStore&) = delete;
  MeasurementsStore& operator=(const MeasurementsStore&) = delete;

  // Stores `measurement` under its name, replacing the whole entry held there. The last call wins, also
  // when its timestamp is older than that of the value it replaces. Returns false, storing nothing, when
  // the name is new and the store already holds its limit of names.
  bool Update(Measurement measurement) EXCLUDES(mutex_);

  // A copy of every entry, taken at one moment; later updates do not change it. Costs a copy of the whole
  // store: for tests, tools and benchmarks, not for the periodic cycle (see Get).
  Map GetAll() const EXCLUDES(mutex_);

  // Copies of the entries of `names` that the store holds (others are left out), taken at one moment. The
  // cost grows with the number of names asked for, not with the size of the store.
  Map Get(std::span<const std::string> names) const EXCLUDES(mutex_);

  // The number of distinct names held.
  std::size_t Size() const EXCLUDES(mutex_);

  // The limit of distinct names; 0 for none.
  std::size_t MaxVariables() const { return max_variables_; }

 private:
  const std::size_t max_variables_;  // 0: no limit
  mutable platform::base::Mutex mutex_;
  Map values_ GUARDED_BY(mutex_);
};

}  // namespace qel::measurements
