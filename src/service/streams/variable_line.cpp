#include "service/streams/variable_line.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/parse.hpp"
#include "platform/base/time.hpp"
#include "platform/logging/log.hpp"

namespace qel::streams {
namespace {

namespace base = platform::base;
namespace logging = platform::logging;
using platform::base::Time;

constexpr std::size_t kTimestampLength = 13;
constexpr std::size_t kSecondsLength = 10;

// The largest number of whole seconds a time point of the system clock holds (in nanoseconds: the year
// 2262). The smallest 10-character count, -999999999, is far within range.
constexpr std::int64_t kMaxSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(Time::Clock::duration::max()).count();

base::Error TokenCountError(std::string_view line) {
  return base::Errorf("failed to parse variable line, expected 3 tokens but got {}",
                      1 + std::ranges::count(line, ','));
}

// The seconds of a 10-character field. Ten plain digits, the usual form, are read in place; anything
// else goes through the integer parser, which also gives the error.
base::Result<std::int64_t> ParseSeconds(std::string_view field) {
  std::int64_t seconds = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return base::ParseDecimalInt(field);
    seconds = seconds * 10 + (c - '0');
  }
  return seconds;
}

}  // namespace

base::Result<measurements::Measurement> ParseVariableLine(std::string_view line) {
  logging::Trace("Incoming Variable line: {}", line);
  const std::size_t name_end = line.find(',');
  const std::size_t value_end = name_end == std::string_view::npos ? name_end : line.find(',', name_end + 1);
  if (value_end == std::string_view::npos || line.find(',', value_end + 1) != std::string_view::npos) {
    return base::Fail(TokenCountError(line));
  }
  const std::string_view timestamp = line.substr(value_end + 1);
  if (timestamp.size() != kTimestampLength) return base::Fail("invalid timestamp");
  const base::Result<std::int64_t> seconds = ParseSeconds(timestamp.substr(0, kSecondsLength));
  if (!seconds) return base::Fail(seconds.error());
  if (*seconds > kMaxSeconds) return base::Fail("invalid timestamp");

  return measurements::Measurement{
      .name = std::string(line.substr(0, name_end)),
      .string_value = std::string(line.substr(name_end + 1, value_end - name_end - 1)),
      .timestamp = Time::Local(Time::Clock::time_point(std::chrono::seconds(*seconds))),
      .recorded = Time::Now(),
  };
}

}  // namespace qel::streams
