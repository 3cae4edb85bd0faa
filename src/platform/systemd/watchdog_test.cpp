/*
 * Tests the time-out parsing as a pure function, then runs real watchdog threads with short
 * intervals against a test socket and a captured log. The tests steer the thread through FakeLoop
 * and follow it through the check counter, so they wait for completed checks and not for guessed
 * times.
 */
#include "platform/systemd/watchdog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "testing/capture_sink.hpp"
#include "testing/notify_socket.hpp"
#include "testing/temp_dir.hpp"

namespace platform::systemd {
namespace {

using namespace std::chrono_literals;
using testing::NotifyTestSocket;

TEST(WatchdogTimeoutTest, TakesTheTimeOutMeantForThisProcess) {
  EXPECT_EQ(WatchdogTimeout("30000000", std::nullopt, 42), std::chrono::microseconds(30'000'000));
  EXPECT_EQ(WatchdogTimeout("500000", "42", 42), std::chrono::microseconds(500'000));
  EXPECT_EQ(WatchdogTimeout(std::nullopt, std::nullopt, 42), std::nullopt);
  EXPECT_EQ(WatchdogTimeout("500000", "43", 42), std::nullopt);  // meant for another process
  // In order: empty, zero, a sign that an unsigned number does not admit, trailing text, and a
  // value above INT64_MAX.
  for (std::string_view bad : {"", "0", "-5", "5s", "18446744073709551615"}) {
    EXPECT_EQ(WatchdogTimeout(bad, std::nullopt, 42), std::nullopt) << bad;
  }
  EXPECT_EQ(WatchdogTimeout("500000", "x", 42), std::nullopt);
}

// A loop whose heartbeat the test controls: alive (turning now) or stuck (silent since long ago).
struct FakeLoop {
  // Atomic because the test's thread writes it while the watchdog's thread reads it through the
  // probe.
  std::atomic<bool> alive = true;

  // The probe captures `this`, so a FakeLoop must be declared before the watchdog that uses it and
  // thus be destroyed after it.
  LivenessProbe Probe(std::string name) {
    return {.name = std::move(name),
            .last_turn = [this] { return alive ? SteadyClock::now() : SteadyClock::time_point{}; },
            .max_silence = 1s};
  }
};

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.Bound());
    auto notifier = Notifier::ForAddress(manager_.Address());
    ASSERT_TRUE(notifier);
    notifier_ = std::move(*notifier);
    logging::CaptureLogger(log_, logging::Level::kInfo, logging::LineForm::kText);
  }
  void TearDown() override { logging::ResetLogger(); }

  // Waits until the watchdog has completed `count` more checks than now.
  static bool WaitForChecks(const Watchdog& watchdog, std::uint64_t count) {
    // A check already under way at this moment counts towards the target once it completes.
    const std::uint64_t target = watchdog.ChecksForTest() + count;
    const auto deadline = SteadyClock::now() + 10s;
    while (watchdog.ChecksForTest() < target) {
      if (SteadyClock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);  // the poll interval
    }
    return true;
  }

  // Reads every datagram already sent.
  int DrainPings() {
    // A zero wait makes the loop end as soon as the socket is empty.
    int pings = 0;
    while (auto got = manager_.Receive(0ms)) pings += *got == kWatchdog ? 1 : 0;
    return pings;
  }

  // The order matters: manager_ builds its socket path from dir_.
  qel::testing::TempDir dir_;
  NotifyTestSocket manager_{(dir_.Path() / "notify").string()};
  Notifier notifier_;
  std::shared_ptr<logging::CaptureSink> log_ = std::make_shared<logging::CaptureSink>();
};

TEST_F(WatchdogTest, PingsWhileTheLoopsTurnStopsWhileOneIsStuckAndResumes) {
  FakeLoop poller;
  FakeLoop flush;
  // A time-out of 40 ms means a check about every 20 ms.
  Watchdog watchdog(notifier_, 40ms, {poller.Probe("HTTP poller"), flush.Probe("chain-monitoring flush")});
  EXPECT_TRUE(manager_.WaitFor(std::string(kWatchdog), 5s));
  EXPECT_TRUE(manager_.WaitFor(std::string(kWatchdog), 5s));

  flush.alive = false;
  // The check under way may have read the flag before it changed and may still ping. Once it is
  // counted, its ping is in the socket and the drain below removes it, so the pings counted after
  // that come from later checks only.
  ASSERT_TRUE(WaitForChecks(watchdog, 1));
  DrainPings();
  ASSERT_TRUE(WaitForChecks(watchdog, 3));
  EXPECT_EQ(DrainPings(), 0);
  const auto stuck = log_->LinesContaining("stuck");
  // Several checks found the loop stuck, yet only the first of them logs.
  ASSERT_EQ(stuck.size(), 1u);
  EXPECT_NE(
      stuck[0].find("level=error msg=\"The chain-monitoring flush loop is stuck, no more watchdog pings\""),
      std::string::npos)
      << stuck[0];

  flush.alive = true;
  EXPECT_TRUE(manager_.WaitFor(std::string(kWatchdog), 5s));
  // No wait is needed here: Check logs the recovery before it sends the ping just received.
  EXPECT_EQ(log_->LinesContaining("The chain-monitoring flush loop is alive again").size(), 1u);
}

TEST_F(WatchdogTest, StopEndsThePingsAtOnce) {
  FakeLoop poller;
  // A time-out of an hour: the first ping goes at once, the next would come half an hour later, so a
  // stop that waited for the next tick would hold the test up.
  Watchdog watchdog(notifier_, std::chrono::hours(1), {poller.Probe("HTTP poller")});
  EXPECT_TRUE(manager_.WaitFor(std::string(kWatchdog), 5s));
  watchdog.Stop();
  watchdog.Stop();
  // The ping arrives before its check is counted, but Stop joins the thread, so the count is
  // settled by now.
  EXPECT_EQ(watchdog.ChecksForTest(), 1u);
  EXPECT_EQ(DrainPings(), 0);
}

TEST_F(WatchdogTest, AFailedPingIsLoggedOnce) {
  // Nothing is bound at this path, so every send fails, while creating the notifier still
  // succeeds.
  auto gone = Notifier::ForAddress((dir_.Path() / "gone").string());
  ASSERT_TRUE(gone);
  FakeLoop poller;
  Watchdog watchdog(*gone, 20ms, {poller.Probe("HTTP poller")});
  // Three failed sends in a row, of which only the first may leave a log line.
  ASSERT_TRUE(WaitForChecks(watchdog, 3));
  watchdog.Stop();
  EXPECT_EQ(log_->LinesContaining("Failed to send the watchdog ping").size(), 1u);
}

}  // namespace
}  // namespace platform::systemd
