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
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/handler.hpp"

namespace platform::health {

class ReadinessCondition {
 public:
  // A condition named `name`, not ready.
  explicit ReadinessCondition(std::string name) : name_(std::move(name)) {}

  void SetConditionState(bool ready);
  bool GetConditionState() const;
  const std::string& GetName() const { return name_; }

 private:
  const std::string name_;
  mutable std::shared_mutex mutex_;
  bool is_ready_ = false;  // guarded by mutex_
};

// The conditions of a service by name.
class ReadinessConditions {
 public:
  // Stores `condition` under its name, replacing an earlier condition of the same name.
  void Put(std::shared_ptr<ReadinessCondition> condition);
  // The condition named `name`, or null.
  std::shared_ptr<ReadinessCondition> Get(std::string_view name) const;
  std::size_t Size() const;

  // True when every condition is ready, and when there is none.
  bool AllReady() const;
  // Each condition's name and current state, sorted by name.
  std::vector<std::pair<std::string, bool>> States() const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<ReadinessCondition>, std::less<>> conditions_;  // guarded by mutex_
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
