/*
 * Keeps named ready flags, reports on them as a set and hands that set to handlers through the
 * request. The set's mutex guards the map and each condition's mutex guards its own flag, so a
 * component can switch a condition without touching the set. Where both are held, the set's is
 * taken first; the opposite order elsewhere could deadlock.
 */
#include "platform/health/readiness.hpp"

#include <algorithm>

namespace platform::health {
namespace {

// The key as the request's value map takes it, built once rather than per request.
const std::string& ConditionsKey() {
  static const std::string kKey(kReadinessConditionsKey);
  return kKey;
}

}  // namespace

void ReadinessCondition::SetConditionState(bool ready) {
  base::MutexLock lock(mutex_);
  is_ready_ = ready;
}

bool ReadinessCondition::GetConditionState() const {
  base::MutexLock lock(mutex_);
  return is_ready_;
}

void ReadinessConditions::Put(std::shared_ptr<ReadinessCondition> condition) {
  base::MutexLock lock(mutex_);
  // Copied out first, because the call below moves condition away. condition must not be null, as
  // it is dereferenced here.
  std::string name = condition->GetName();
  conditions_.insert_or_assign(std::move(name), std::move(condition));
}

std::shared_ptr<ReadinessCondition> ReadinessConditions::Get(std::string_view name) const {
  base::MutexLock lock(mutex_);
  auto it = conditions_.find(name);
  return it == conditions_.end() ? nullptr : it->second;
}

std::size_t ReadinessConditions::Size() const {
  base::MutexLock lock(mutex_);
  return conditions_.size();
}

bool ReadinessConditions::AllReady() const {
  base::MutexLock lock(mutex_);
  return std::ranges::all_of(conditions_,
                             [](const auto& entry) { return entry.second->GetConditionState(); });
}

std::vector<std::pair<std::string, bool>> ReadinessConditions::States() const {
  base::MutexLock lock(mutex_);
  std::vector<std::pair<std::string, bool>> states;
  states.reserve(conditions_.size());
  // Flags are read one at a time under their own locks, so one may switch while the list is being
  // built.
  for (const auto& [name, condition] : conditions_) states.emplace_back(name, condition->GetConditionState());
  return states;
}

void SetReadinessConditionsInCtx(http::Request& request, const ReadinessConditions& conditions) {
  // A plain pointer fits std::any's inline storage: attaching the set allocates nothing of its own.
  request.SetValue(ConditionsKey(), &conditions);
}

const ReadinessConditions& GetReadinessConditionsFromCtx(const http::Request& request) {
  // Static, so the returned reference outlives the call; AllReady on this empty set is true.
  static const ReadinessConditions kEmpty;
  const auto* attached = request.GetValue<const ReadinessConditions*>(ConditionsKey());
  return attached != nullptr && *attached != nullptr ? **attached : kEmpty;
}

}  // namespace platform::health
