// Readiness conditions: named flags that the service's components switch as they become ready, and that
// the health endpoints report (/readyz answers 200 only when all are ready; /infoz lists each one).
//
// Ownership: a condition is shared (std::shared_ptr) by the router's set and by the component that
// switches it. The set itself is shared by the router and, for the duration of a request, by the handlers
// that read it from the request (GetReadinessConditionsFromCtx).
//
// Threads: every method of both types may be called from any thread. Conditions are normally added at
// start-up, before the HTTP server runs, and switched from then on.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/mutex.hpp"
#include "platform/http/handler.hpp"

namespace platform::health {

class ReadinessCondition {
 public:
  // A condition named `name`, not ready.
  explicit ReadinessCondition(std::string name) : name_(std::move(name)) {}

  void SetConditionState(bool ready) EXCLUDES(mutex_);
  bool GetConditionState() const EXCLUDES(mutex_);
  const std::string& GetName() const { return name_; }

 private:
  const std::string name_;
  mutable base::Mutex mutex_;
  bool is_ready_ GUARDED_BY(mutex_) = false;
};

// The conditions of a service by name.
class ReadinessConditions {
 public:
  // Stores `condition` under its name, replacing an earlier condition of the same name.
  void Put(std::shared_ptr<ReadinessCondition> condition) EXCLUDES(mutex_);
  // The condition named `name`, or null.
  std::shared_ptr<ReadinessCondition> Get(std::string_view name) const EXCLUDES(mutex_);
  std::size_t Size() const EXCLUDES(mutex_);

  // True when every condition is ready, and when there is none.
  bool AllReady() const EXCLUDES(mutex_);
  // Each condition's name and current state, sorted by name.
  std::vector<std::pair<std::string, bool>> States() const EXCLUDES(mutex_);

 private:
  mutable base::Mutex mutex_;
  std::map<std::string, std::shared_ptr<ReadinessCondition>, std::less<>> conditions_ GUARDED_BY(mutex_);
};

// The key under which the router's readiness middleware attaches the conditions to a request.
inline constexpr std::string_view kReadinessConditionsKey = "readinessConditions";

// Attaches `conditions` to `request` (shared, not copied). The caller keeps `conditions` alive while the
// request is served.
void SetReadinessConditionsInCtx(http::Request& request, const ReadinessConditions& conditions);

// The conditions attached to `request`, or an empty set when none are. The reference is valid while the
// request is served.
const ReadinessConditions& GetReadinessConditionsFromCtx(const http::Request& request);

}  // namespace platform::health
