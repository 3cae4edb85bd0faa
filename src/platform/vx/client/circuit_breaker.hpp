// CircuitBreaker: stops calling a peer that keeps failing, and probes it again after a pause.
//
// Closed: every call runs; the counts of the closed state decide (ReadyToTrip) when the breaker opens.
// Open: every call is refused at once with kErrOpenState until the open time (Timeout) has passed; the
// first call after that finds the breaker half-open. Half-open: at most MaxRequests calls run; as many
// successes in a row close the breaker, one failure opens it again for another open time. Every change of
// state clears the counts and is reported to OnStateChange.
//
// A call's outcome belongs to the state ("generation") in which it started: an outcome that arrives after
// the state has changed in the meantime is ignored.
//
// Ownership and threads: owned by its user (the VX client's task). Every member may be called from any
// thread; one mutex guards the state. The callbacks (ReadyToTrip, OnStateChange, the clock) run with that
// mutex held: they must not call back into the breaker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/duration.hpp"
#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"

namespace platform::vx::client {

// Returned by Execute while the breaker is open.
extern const base::Error kErrOpenState;
// Returned by Execute while the breaker is half-open and its MaxRequests calls are taken.
extern const base::Error kErrTooManyRequests;

enum class State : int { kClosed = 0, kHalfOpen = 1, kOpen = 2 };

// "closed", "half-open", "open"; any other code "unknown state: <code>".
std::string StateText(State state);

// The calls seen in the current state; cleared by every change of state (and, while closed, after every
// Interval when one is set).
struct Counts {
  std::uint32_t requests = 0;
  std::uint32_t total_successes = 0;
  std::uint32_t total_failures = 0;
  std::uint32_t consecutive_successes = 0;
  std::uint32_t consecutive_failures = 0;
};

struct Settings {
  using Clock = std::chrono::steady_clock;

  // Reported with every state change.
  std::string name{};
  // Calls allowed while half-open, and the successes in a row that close it; 0 means 1.
  std::uint32_t max_requests = 0;
  // While closed, the counts are cleared after every Interval; 0 or less: never (only a state change
  // clears them).
  base::Duration interval{0};
  // How long the breaker stays open; 0 or less means 60 s.
  base::Duration timeout{0};
  // Called with the counts after every failure while closed; true opens the breaker. Default:
  // more than 5 consecutive failures.
  std::function<bool(const Counts&)> ready_to_trip{};
  // Called after every change of state with the name, the previous and the new state.
  std::function<void(std::string_view name, State from, State to)> on_state_change{};
  // Whether a call's error (nullopt: none) counts as a success. Default: no error.
  std::function<bool(const std::optional<base::Error>&)> is_successful{};
  // The source of the current time; tests pass their own. Default: the steady clock.
  std::function<Clock::time_point()> now{};
};

class CircuitBreaker {
 public:
  using Clock = Settings::Clock;

  explicit CircuitBreaker(Settings settings);
  CircuitBreaker(const CircuitBreaker&) = delete;
  CircuitBreaker& operator=(const CircuitBreaker&) = delete;

  // Runs `call` (returning a base::Result<T>) unless the breaker refuses it, and records its outcome.
  // Returns the call's result, or kErrOpenState / kErrTooManyRequests without running it.
  template <class Call>
  auto Execute(Call&& call) -> decltype(call()) {
    const auto generation = BeforeRequest();
    if (!generation) return base::Fail(generation.error());
    auto result = std::forward<Call>(call)();
    AfterRequest(*generation, result.has_value() ? std::nullopt : std::optional<base::Error>(result.error()));
    return result;
  }

  const std::string& Name() const { return name_; }
  // The current state; an open breaker whose open time has passed turns half-open here.
  State GetState() EXCLUDES(mutex_);
  Counts GetCounts() EXCLUDES(mutex_);

 private:
  // Admits a call: its generation, or the refusal.
  base::Result<std::uint64_t> BeforeRequest() EXCLUDES(mutex_);
  // Records the outcome of a call admitted in `generation`.
  void AfterRequest(std::uint64_t generation, const std::optional<base::Error>& error) EXCLUDES(mutex_);

  // The state at `now`, applying the expiry of the current state first.
  std::pair<State, std::uint64_t> CurrentStateLocked(Clock::time_point now) REQUIRES(mutex_);
  void OnSuccessLocked(State state, Clock::time_point now) REQUIRES(mutex_);
  void OnFailureLocked(State state, Clock::time_point now) REQUIRES(mutex_);
  void SetStateLocked(State state, Clock::time_point now) REQUIRES(mutex_);
  // Starts a new generation: clears the counts and sets the expiry for the current state.
  void ToNewGenerationLocked(Clock::time_point now) REQUIRES(mutex_);

  // Fixed at construction.
  const std::string name_;
  const std::uint32_t max_requests_;
  const base::Duration interval_;
  const base::Duration timeout_;
  const std::function<bool(const Counts&)> ready_to_trip_;
  const std::function<void(std::string_view, State, State)> on_state_change_;
  const std::function<bool(const std::optional<base::Error>&)> is_successful_;
  const std::function<Clock::time_point()> now_;

  base::Mutex mutex_;
  State state_ GUARDED_BY(mutex_) = State::kClosed;
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
  Counts counts_ GUARDED_BY(mutex_);
  std::optional<Clock::time_point> expiry_ GUARDED_BY(mutex_);  // none: the state does not expire
};

}  // namespace platform::vx::client
