/*
 * Reads the time-out from the environment and runs a thread that checks the loops at half that
 * interval. Run keeps the schedule, and Check decides whether to ping. What was last logged is
 * remembered between checks, so a lasting condition gives one line and not one per tick.
 */
#include "platform/systemd/watchdog.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "platform/base/duration.hpp"
#include "platform/base/stop_wait.hpp"
#include "platform/logging/log.hpp"

namespace platform::systemd {
namespace {

namespace logging = platform::logging;

// The whole text must be the number: from_chars stops at the "s" of "5s", and the comparison of
// `end` then rejects it.
template <class T>
std::optional<T> ParseDecimal(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::string_view> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

std::string FormatSilence(SteadyClock::duration silence) {
  return base::FormatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(silence));
}

}  // namespace

std::optional<std::chrono::microseconds> WatchdogTimeout(std::optional<std::string_view> usec,
                                                         std::optional<std::string_view> pid, pid_t self) {
  if (!usec) return std::nullopt;
  if (pid) {
    // A process id that does not parse is treated like another process's: no watchdog.
    const std::optional<pid_t> target = ParseDecimal<pid_t>(*pid);
    if (!target || *target != self) return std::nullopt;
  }
  const std::optional<std::uint64_t> micros = ParseDecimal<std::uint64_t>(*usec);
  // The count ends up in a signed 64-bit value, so 18446744073709551615, though a valid uint64_t,
  // is refused before the cast could make it negative.
  if (!micros || *micros == 0 || *micros > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return std::chrono::microseconds(static_cast<std::int64_t>(*micros));
}

std::optional<std::chrono::microseconds> WatchdogTimeoutFromEnvironment() {
  return WatchdogTimeout(Variable("WATCHDOG_USEC"), Variable("WATCHDOG_PID"), ::getpid());
}

// A time-out of 30 s gives a check every 15 s. The floor of 1 microsecond matters for a time-out
// of 1, whose integer half is 0: the schedule would then never advance.
Watchdog::Watchdog(const Notifier& notifier, std::chrono::microseconds timeout,
                   std::vector<LivenessProbe> probes)
    : notifier_(notifier),
      interval_(std::max<SteadyClock::duration>(timeout / 2, std::chrono::microseconds(1))),
      probes_(std::move(probes)),
      thread_([this](std::stop_token stop) { Run(stop); }) {}

void Watchdog::Stop() {
  thread_.request_stop();
  // After the first join the thread is no longer joinable, which makes a second call harmless.
  if (thread_.joinable()) thread_.join();
}

void Watchdog::Run(std::stop_token stop) {
  auto next = SteadyClock::now();
  while (true) {
    // A stop request ends the wait early and returns before Check, so no further ping goes out.
    if (!base::WaitUntilUnlessStopped(stop, next)) return;
    Check();
    // Counted from the due time, not from now, so the time a check takes does not shift later
    // ticks.
    next += interval_;
    // After a pause of the whole process (suspend), ping at once instead of catching up tick by tick.
    if (const auto now = SteadyClock::now(); next < now) next = now;
  }
}

void Watchdog::Check() {
  if (const std::optional<StuckLoop> stuck = FindStuckLoop(probes_, SteadyClock::now())) {
    if (!stuck_) {
      logging::WithField("silent_for", FormatSilence(stuck->silent_for))
          .Error("The {} loop is stuck, no more watchdog pings", stuck->name);
      stuck_ = stuck->name;
    }
  } else {
    if (stuck_) {
      logging::Info("The {} loop is alive again, watchdog pings resumed", *stuck_);
      stuck_.reset();
    }
    // A failed ping is simply tried again at the next tick. Success clears the flag, so a later
    // failure is logged anew.
    if (auto sent = notifier_.Notify(kWatchdog); !sent && !send_failed_) {
      logging::WithError(sent.error()).Error("Failed to send the watchdog ping");
      send_failed_ = true;
    } else if (sent) {
      send_failed_ = false;
    }
  }
  // Counted last, with release order: whoever reads the new count also sees this check's ping and
  // log lines as done.
  checks_.fetch_add(1, std::memory_order_release);
}

}  // namespace platform::systemd
