/*
 * Turns a measured figure into its ratio, verdict and text, and writes the result out. Report and
 * SummaryRow draw on the same Met, Ratio, GoalText and FormatNumber, so the printed line and the
 * tab-separated row agree.
 */
#include "process/report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qel::bench {

double Figure::Ratio() const { return anchor_value == 0 ? 0 : value / anchor_value; }

// Both limits are inclusive: a ratio of exactly 0.5 meets RatioAtLeast(0.5). A ratio goal on a
// figure whose anchor value is 0 is compared with a ratio of 0.
std::optional<bool> Figure::Met() const {
  switch (goal.kind) {
    case Goal::Kind::kRatioAtLeast:
      return Ratio() >= goal.limit;
    case Goal::Kind::kValueAtMost:
      return value <= goal.limit;
    case Goal::Kind::kNone:
      break;
  }
  return std::nullopt;
}

std::string Figure::GoalText() const {
  switch (goal.kind) {
    case Goal::Kind::kRatioAtLeast:
      return fmt::format("ratio >= {:.2f}", goal.limit);
    case Goal::Kind::kValueAtMost:
      return fmt::format("<= {:g} {}", goal.limit, unit);
    case Goal::Kind::kNone:
      break;
  }
  return "";
}

std::string FormatNumber(double value) {
  // Infinities and NaN have no digits to count or group, so they leave before the logarithm and
  // the separators.
  if (!std::isfinite(value)) return fmt::format("{}", value);
  if (std::fabs(value) < 1000) {
    // Three significant digits, without a trailing ".0" or an exponent.
    const int digits = value == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(value))));
    // For 42.04 digits is 1, giving one decimal, "42.0"; for 0.5234 it is -1, giving three,
    // "0.523". Zero is handled apart because its logarithm is minus infinity.
    const int decimals = std::max(0, 2 - digits);
    return fmt::format("{:.{}f}", value, decimals);
  }
  // The sign is kept out of the digits so that it does not count towards the groups of three.
  const std::string digits = fmt::format("{:.0f}", std::fabs(value));
  std::string grouped = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // With the eight digits of 24680000, commas go in before positions 2 and 5: "24,680,000".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

std::string SummaryRow(const Figure& figure) {
  const std::optional<bool> met = figure.Met();
  // The anchor's name decides, not its value, so a named anchor that measured 0 still fills its
  // columns.
  const bool anchored = !figure.anchor.empty();
  return fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}", figure.name, FormatNumber(figure.value), figure.unit,
                     anchored ? figure.anchor : "-", anchored ? FormatNumber(figure.anchor_value) : "-",
                     anchored ? fmt::format("{:.3f}", figure.Ratio()) : "-", met ? figure.GoalText() : "-",
                     met ? (*met ? "met" : "MISSED") : "-");
}

void Report(const Figure& figure) {
  const std::optional<bool> met = figure.Met();
  std::string line = fmt::format("{}: {} {}", figure.name, FormatNumber(figure.value), figure.unit);
  if (!figure.anchor.empty()) {
    line += fmt::format(" | anchor {}: {} {} | ratio {:.3f}", figure.anchor,
                        FormatNumber(figure.anchor_value), figure.unit, figure.Ratio());
  }
  if (met) line += fmt::format(" | goal {}: {}", figure.GoalText(), *met ? "met" : "MISSED");
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (const char* summary = std::getenv("QEL_BENCH_SUMMARY"); summary != nullptr && *summary != '\0') {
    // Appending lets several reports, also from separate programs, gather in one file.
    std::ofstream(summary, std::ios::app) << SummaryRow(figure) << '\n';
  }
}

// Taken by value, so sorting leaves the caller's order alone. An empty vector would make n / 2 - 1
// wrap around, hence the precondition in the header.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace qel::bench
