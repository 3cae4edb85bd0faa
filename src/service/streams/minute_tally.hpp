// MinuteTally: counts the occurrences of one kind of trouble and tells when one summary warning is due, so
// that a fault repeated many times a second costs one log line a minute. The first occurrence opens a
// window of one minute; the first check at or after its end hands out the count seen in it and starts
// afresh, so the next occurrence opens the next window.
//
// Pure arithmetic on the times it is given (the clock seam: tests pass any times they like). A plain value
// owned by one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace qel::streams {

class MinuteTally {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);

  // Counts `count` occurrences at `now`.
  void Add(Clock::time_point now, std::uint64_t count = 1) {
    if (count == 0) return;
    if (count_ == 0) opened_ = now;
    count_ += count;
  }

  // The count of a window that has ended by `now`, which is then cleared; nothing otherwise.
  std::optional<std::uint64_t> Due(Clock::time_point now) {
    if (count_ == 0 || now - opened_ < kWindow) return std::nullopt;
    return Take();
  }

  // The count not handed out yet, cleared (for a last summary when the counting task ends).
  std::uint64_t Take() {
    const std::uint64_t count = count_;
    count_ = 0;
    return count;
  }

 private:
  Clock::time_point opened_{};
  std::uint64_t count_ = 0;
};

}  // namespace qel::streams
