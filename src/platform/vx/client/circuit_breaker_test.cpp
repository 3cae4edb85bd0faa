/*
 * Drives the breaker through Execute on a hand-moved clock, so expiries are tested to the
 * nanosecond without sleeping. Make builds the breaker under test, Call runs one request and
 * reduces its outcome to a text, and Advance moves the time. State changes are collected as
 * strings in changes_, in the order the breaker reports them. Because expiry is applied only when
 * the breaker is consulted, a test sees a due change after its next Call or GetState, not after
 * Advance.
 */
#include "platform/vx/client/circuit_breaker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace platform::vx::client {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const base::Error kFailure("boom");

// A breaker on a clock that moves only when the test advances it, recording its state changes.
class CircuitBreakerTest : public ::testing::Test {
 protected:
  // Overwrites the name, the clock and the change callback of the given settings. A second Make in
  // the same test replaces the breaker, but now_ and changes_ carry over.
  CircuitBreaker& Make(Settings settings) {
    settings.name = "VX";
    settings.now = [this] { return now_; };
    settings.on_state_change = [this](std::string_view name, State from, State to) {
      changes_.push_back(std::string(name) + ": " + StateText(from) + " -> " + StateText(to));
    };
    breaker_.emplace(std::move(settings));
    return *breaker_;
  }

  // Runs a call that succeeds or fails; returns the text of the error Execute gave, or "" for success.
  std::string Call(bool succeed) {
    // Tells a refusal from a failure of the call itself: the flag stays false when Execute returns
    // without running the lambda.
    bool ran = false;
    auto result = breaker_->Execute([&]() -> base::Result<int> {
      ran = true;
      if (succeed) return 7;
      return base::Fail(kFailure);
    });
    if (result) {
      EXPECT_EQ(*result, 7);
      return "";
    }
    if (result.error().Is(kErrOpenState) || result.error().Is(kErrTooManyRequests)) {
      EXPECT_FALSE(ran) << "a refused call must not run";
    }
    return result.error().Text();
  }

  void Advance(std::chrono::steady_clock::duration by) { now_ += by; }

  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1000h;
  std::vector<std::string> changes_;
  std::optional<CircuitBreaker> breaker_;
};

TEST(StateTextTest, NamesEveryStateAndFlagsUnknownCodes) {
  EXPECT_EQ(StateText(State::kClosed), "closed");
  EXPECT_EQ(StateText(State::kHalfOpen), "half-open");
  EXPECT_EQ(StateText(State::kOpen), "open");
  // The enum has int as its fixed underlying type, so 7 is a valid value to cast even though no
  // enumerator has it.
  EXPECT_EQ(StateText(static_cast<State>(7)), "unknown state: 7");
}

TEST_F(CircuitBreakerTest, DefaultsTripAfterMoreThanFiveFailuresAndStayOpenSixtySeconds) {
  Make({});
  // The default rule needs more than 5, so the fifth failure (5 > 5 is false) leaves the breaker
  // closed and the sixth opens it.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Call(false), "boom");
  EXPECT_EQ(breaker_->GetState(), State::kClosed);
  EXPECT_EQ(breaker_->GetCounts().consecutive_failures, 5u);
  EXPECT_EQ(Call(false), "boom");
  EXPECT_EQ(breaker_->GetState(), State::kOpen);
  EXPECT_THAT(changes_, ElementsAre("VX: closed -> open"));

  Advance(60s);  // the expiry itself is still open: only a later moment has passed it
  EXPECT_EQ(Call(true), "circuit breaker is open");
  Advance(1ns);
  // One Execute makes two changes: admission turns the expired open state half-open, and the
  // success closes it, because max_requests 0 was raised to 1.
  EXPECT_EQ(Call(true), "");
  EXPECT_THAT(changes_,
              ElementsAre("VX: closed -> open", "VX: open -> half-open", "VX: half-open -> closed"));
}

TEST_F(CircuitBreakerTest, ZeroOrNegativeTimeoutMeansSixtySeconds) {
  for (base::Duration timeout : {base::Duration(0), base::Duration(-5s)}) {
    Make({.timeout = timeout, .ready_to_trip = [](const Counts& c) { return c.consecutive_failures >= 1; }});
    Call(false);
    // 59 s is short of the 60 s default and the next step reaches 61 s. GetState alone then
    // performs the change to half-open, without a call.
    Advance(59s);
    EXPECT_EQ(breaker_->GetState(), State::kOpen);
    Advance(2s);
    EXPECT_EQ(breaker_->GetState(), State::kHalfOpen);
  }
}

TEST_F(CircuitBreakerTest, SuccessResetsConsecutiveFailuresWhileClosed) {
  Make({.ready_to_trip = [](const Counts& c) { return c.consecutive_failures >= 3; }});
  // Consecutive failures run 1, 2, 0, 1, 2 and so never reach the threshold of 3, although four
  // calls fail in total. The further failure below makes it 3.
  Call(false);
  Call(false);
  Call(true);
  Call(false);
  Call(false);
  EXPECT_EQ(breaker_->GetState(), State::kClosed);
  const Counts counts = breaker_->GetCounts();
  EXPECT_EQ(counts.requests, 5u);
  EXPECT_EQ(counts.total_failures, 4u);
  EXPECT_EQ(counts.total_successes, 1u);
  EXPECT_EQ(counts.consecutive_failures, 2u);
  EXPECT_EQ(counts.consecutive_successes, 0u);
  Call(false);
  EXPECT_EQ(breaker_->GetState(), State::kOpen);
  EXPECT_EQ(breaker_->GetCounts().requests, 0u) << "a state change clears the counts";
}

TEST_F(CircuitBreakerTest, HalfOpenFailureReopensForAnotherOpenTime) {
  Make({.timeout = 10s, .ready_to_trip = [](const Counts& c) { return c.consecutive_failures >= 1; }});
  // Opens at 0 s with expiry 10 s. The failed probe at 11 s sets a new expiry of 21 s, so the call
  // at 20 s is refused and the one at 22 s is admitted.
  Call(false);
  Advance(11s);
  EXPECT_EQ(Call(false), "boom");
  EXPECT_EQ(breaker_->GetState(), State::kOpen);
  Advance(9s);
  EXPECT_EQ(Call(true), "circuit breaker is open");
  Advance(2s);
  EXPECT_EQ(Call(true), "");
  EXPECT_EQ(breaker_->GetState(), State::kClosed);
  EXPECT_THAT(changes_, ElementsAre("VX: closed -> open", "VX: open -> half-open", "VX: half-open -> open",
                                    "VX: open -> half-open", "VX: half-open -> closed"));
}

TEST_F(CircuitBreakerTest, HalfOpenAdmitsMaxRequestsAndClosesAfterAsManySuccesses) {
  Make({.max_requests = 2, .timeout = 1s, .ready_to_trip = [](const Counts& c) {
          return c.consecutive_failures >= 1;
        }});
  Call(false);
  Advance(2s);
  ASSERT_EQ(breaker_->GetState(), State::kHalfOpen);

  // Two calls in flight at once take both places; a third is refused while they run.
  std::string inner;
  auto outer = breaker_->Execute([&]() -> base::Result<void> {
    auto second = breaker_->Execute([&]() -> base::Result<void> {
      // Admissions stand at 2 of 2 here, so this call is refused. Nesting calls works because the
      // breaker does not hold its mutex while a call runs. The middle call then records the first
      // success and the outer one the second, which closes the breaker.
      inner = Call(true);
      return {};
    });
    EXPECT_TRUE(second.has_value());
    return {};
  });
  EXPECT_TRUE(outer.has_value());
  EXPECT_EQ(inner, "too many requests");
  EXPECT_EQ(breaker_->GetState(), State::kClosed) << "two successes close a breaker allowing two requests";
}

TEST_F(CircuitBreakerTest, OutcomeOfAnEarlierGenerationIsIgnored) {
  Make({.ready_to_trip = [](const Counts& c) { return c.consecutive_failures >= 1; }});
  // A call that starts while closed and fails after another call has opened the breaker does not count.
  auto result = breaker_->Execute([&]() -> base::Result<void> {
    // The outer call was admitted in generation 1. This failure starts generation 2, so the outer
    // failure no longer matches.
    Call(false);  // opens the breaker
    return base::Fail(kFailure);
  });
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(breaker_->GetState(), State::kOpen);
  // Zero for two reasons: opening cleared the inner failure, and the outer one was ignored.
  EXPECT_EQ(breaker_->GetCounts().total_failures, 0u);
  EXPECT_THAT(changes_, ElementsAre("VX: closed -> open"));
}

TEST_F(CircuitBreakerTest, IntervalClearsClosedCountsOnlyWhenSet) {
  Make({.interval = 5s});
  // The interval ends at 5 s. Failures at 0 s and 4 s fall inside it and add up to 2; the one at 6
  // s first starts a new generation and so counts as 1.
  Call(false);
  Advance(4s);
  Call(false);
  EXPECT_EQ(breaker_->GetCounts().consecutive_failures, 2u);
  Advance(2s);  // the counts of the first interval expire when the breaker is next consulted
  Call(false);
  EXPECT_EQ(breaker_->GetCounts().consecutive_failures, 1u);

  Make({});
  Call(false);
  Advance(1000h);
  Call(false);
  EXPECT_EQ(breaker_->GetCounts().consecutive_failures, 2u);
  // Covers both breakers of this test: an interval that runs out clears the counts but is not a
  // change of state, so nothing is reported.
  EXPECT_THAT(changes_, IsEmpty());
}

TEST_F(CircuitBreakerTest, IsSuccessfulDecidesWhatCounts) {
  // With a threshold of 1, a single counted failure would open the breaker, so staying closed
  // shows that "boom" was recorded as a success.
  Make({.ready_to_trip = [](const Counts& c) { return c.consecutive_failures >= 1; },
        .is_successful = [](const std::optional<base::Error>& e) { return !e || e->Text() == "boom"; }});
  EXPECT_EQ(Call(false), "boom") << "the call's own error is still returned";
  EXPECT_EQ(breaker_->GetState(), State::kClosed);
  EXPECT_EQ(breaker_->GetCounts().total_successes, 1u);
}

}  // namespace
}  // namespace platform::vx::client
