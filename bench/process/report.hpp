// One figure of the whole-process benchmarks: what was measured, the anchor it is compared with (measured
// in the same run, on the same machine), their ratio, and the goal the figure is held against. Report
// prints it as a line for people and, when the environment variable QEL_BENCH_SUMMARY names a file,
// appends it there as a tab-separated row, from which bench/process/run_all.sh prints its summary table.
//
// Plain values and functions; Report is called from the benchmark's main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::bench {

// What a figure must reach: a ratio to its anchor of at least `limit`, or a value of at most `limit`.
struct Goal {
  enum class Kind { kNone, kRatioAtLeast, kValueAtMost };
  Kind kind = Kind::kNone;
  double limit = 0;

  static Goal None() { return {}; }
  static Goal RatioAtLeast(double limit) { return {Kind::kRatioAtLeast, limit}; }
  static Goal ValueAtMost(double limit) { return {Kind::kValueAtMost, limit}; }
};

struct Figure {
  std::string name;
  double value = 0;
  std::string unit;
  std::string anchor;  // what the anchor is, e.g. "raw loopback TCP"; empty for a figure without one
  double anchor_value = 0;
  Goal goal;

  // value / anchor_value; 0 when the anchor is 0.
  double Ratio() const;
  // Whether the goal is met; nullopt without a goal.
  std::optional<bool> Met() const;
  // "ratio >= 0.50", "<= 10 MB", "" without a goal.
  std::string GoalText() const;
};

// A number for people: integers with thousands separators from 1,000 on, else three significant digits.
std::string FormatNumber(double value);

// The summary row: name, value, unit, anchor, anchor value, ratio, goal, verdict ("met", "MISSED"); "-" in
// the columns that do not apply.
std::string SummaryRow(const Figure& figure);

void Report(const Figure& figure);

// The median of `values` (the mean of the middle two for an even count); `values` must not be empty. The
// benchmarks count the median round: on a shared virtual machine single rounds swing severalfold either
// way, and the best of them says more about the scheduler than about the code.
double Median(std::vector<double> values);

}  // namespace qel::bench
