// Ticker: the measurement sender's interval timer. Ticks fall on a fixed grid, start + k * interval (k >= 1),
// so the first comes one interval after the start. A tick that falls due while the task is busy waits, but
// only one: the ticks missed meanwhile are dropped, so a slow cycle is followed by one tick at once and then
// by the grid again, never by a burst of catch-up cycles.
//
// The task asks for the Deadline, waits until then (or for other work), and calls Take with the time it
// finds. Pure arithmetic on the times it is given, so tests drive it with any times they like.
//
// A plain value owned by the sender's task.
#pragma once

#include <chrono>
#include <cstdint>

namespace qel::streams {

class Ticker {
 public:
  using Clock = std::chrono::steady_clock;

  // `interval` must be greater than zero.
  Ticker(Clock::duration interval, Clock::time_point start) : interval_(interval), next_(start + interval) {}

  // When the next tick falls due.
  Clock::time_point Deadline() const { return next_; }

  // True when a tick is due at `now`; the deadline then moves to the first grid point after `now`.
  bool Take(Clock::time_point now) {
    if (now < next_) return false;
    missed_ = (now - next_) / interval_;
    next_ += interval_ * (missed_ + 1);
    return true;
  }

  // The grid points that the last successful Take passed over without a tick of their own.
  std::int64_t Missed() const { return missed_; }

 private:
  Clock::duration interval_;
  Clock::time_point next_;
  std::int64_t missed_ = 0;
};

}  // namespace qel::streams
