/*
 * Moves between closed, open and half-open without a timer: a due change happens when
 * CurrentStateLocked next runs, at the start of GetState, BeforeRequest and AfterRequest. A call
 * gets a generation number from BeforeRequest and hands it back to AfterRequest, which drops the
 * outcome if the number has moved on. ToNewGenerationLocked is where the number, the counts and
 * the expiry change, so the three stay in step under the mutex.
 */
#include "platform/vx/client/circuit_breaker.hpp"

#include <fmt/format.h>

namespace platform::vx::client {

using namespace std::chrono_literals;

const base::Error kErrOpenState = base::Error::Sentinel("circuit breaker is open");
const base::Error kErrTooManyRequests = base::Error::Sentinel("too many requests");

namespace {

constexpr base::Duration kDefaultTimeout = 60s;

bool DefaultReadyToTrip(const Counts& counts) { return counts.consecutive_failures > 5; }

bool DefaultIsSuccessful(const std::optional<base::Error>& error) { return !error.has_value(); }

}  // namespace

std::string StateText(State state) {
  switch (state) {
    case State::kClosed:
      return "closed";
    case State::kHalfOpen:
      return "half-open";
    case State::kOpen:
      return "open";
  }
  return fmt::format("unknown state: {}", static_cast<int>(state));
}

// Replaces unusable settings once, so later code needs no checks. A max_requests of 0 would make
// the half-open test 0 >= 0 refuse every probe, and the breaker could never close.
CircuitBreaker::CircuitBreaker(Settings settings)
    : name_(std::move(settings.name)),
      max_requests_(settings.max_requests == 0 ? 1 : settings.max_requests),
      interval_(settings.interval > base::Duration::zero() ? settings.interval : base::Duration::zero()),
      timeout_(settings.timeout > base::Duration::zero() ? settings.timeout : kDefaultTimeout),
      ready_to_trip_(settings.ready_to_trip ? std::move(settings.ready_to_trip) : DefaultReadyToTrip),
      on_state_change_(std::move(settings.on_state_change)),
      is_successful_(settings.is_successful ? std::move(settings.is_successful) : DefaultIsSuccessful),
      now_(settings.now ? std::move(settings.now) : [] { return Clock::now(); }) {
  base::MutexLock lock(mutex_);
  ToNewGenerationLocked(now_());
}

State CircuitBreaker::GetState() {
  base::MutexLock lock(mutex_);
  return CurrentStateLocked(now_()).first;
}

// Applies no expiry, so counts of an interval that has run out stay visible until GetState or a
// request consults the clock.
Counts CircuitBreaker::GetCounts() {
  base::MutexLock lock(mutex_);
  return counts_;
}

base::Result<std::uint64_t> CircuitBreaker::BeforeRequest() {
  base::MutexLock lock(mutex_);
  const auto [state, generation] = CurrentStateLocked(now_());
  if (state == State::kOpen) return base::Fail(kErrOpenState);
  // Counts admissions, not completions, so calls still in flight hold their places.
  if (state == State::kHalfOpen && counts_.requests >= max_requests_) return base::Fail(kErrTooManyRequests);
  ++counts_.requests;
  return generation;
}

void CircuitBreaker::AfterRequest(std::uint64_t before, const std::optional<base::Error>& error) {
  // Runs before the lock is taken, so a slow classification does not hold up other callers.
  const bool success = is_successful_(error);
  base::MutexLock lock(mutex_);
  const auto now = now_();
  const auto [state, generation] = CurrentStateLocked(now);
  // An expired interval also starts a generation: a call admitted in generation 1 that ends in
  // generation 2 counts nowhere, even if the breaker was closed throughout.
  if (generation != before) return;
  if (success) {
    OnSuccessLocked(state, now);
  } else {
    OnFailureLocked(state, now);
  }
}

std::pair<State, std::uint64_t> CircuitBreaker::CurrentStateLocked(Clock::time_point now) {
  switch (state_) {
    case State::kClosed:
      if (expiry_ && *expiry_ < now) ToNewGenerationLocked(now);
      break;
    case State::kOpen:
      if (expiry_ && *expiry_ < now) SetStateLocked(State::kHalfOpen, now);
      break;
    case State::kHalfOpen:
      // Has no expiry: only the outcomes of the probes end this state.
      break;
  }
  return {state_, generation_};
}

void CircuitBreaker::OnSuccessLocked(State state, Clock::time_point now) {
  if (state == State::kOpen) return;
  ++counts_.total_successes;
  ++counts_.consecutive_successes;
  counts_.consecutive_failures = 0;
  if (state == State::kHalfOpen && counts_.consecutive_successes >= max_requests_) {
    SetStateLocked(State::kClosed, now);
  }
}

void CircuitBreaker::OnFailureLocked(State state, Clock::time_point now) {
  switch (state) {
    case State::kClosed:
      ++counts_.total_failures;
      ++counts_.consecutive_failures;
      counts_.consecutive_successes = 0;
      if (ready_to_trip_(counts_)) SetStateLocked(State::kOpen, now);
      break;
    case State::kHalfOpen:
      // Leaves the counters alone, since the change of state clears them anyway.
      SetStateLocked(State::kOpen, now);
      break;
    case State::kOpen:
      break;
  }
}

void CircuitBreaker::SetStateLocked(State state, Clock::time_point now) {
  if (state_ == state) return;
  const State previous = state_;
  state_ = state;
  // Must follow the assignment to state_, which selects the expiry that is set.
  ToNewGenerationLocked(now);
  if (on_state_change_) on_state_change_(name_, previous, state);
}

void CircuitBreaker::ToNewGenerationLocked(Clock::time_point now) {
  ++generation_;
  counts_ = Counts{};
  switch (state_) {
    case State::kClosed:
      if (interval_ > base::Duration::zero()) {
        expiry_ = now + interval_;
      } else {
        expiry_.reset();
      }
      break;
    case State::kOpen:
      expiry_ = now + timeout_;
      break;
    case State::kHalfOpen:
      expiry_.reset();
      break;
  }
}

}  // namespace platform::vx::client
