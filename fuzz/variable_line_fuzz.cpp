// Variable lines (also the lines of an event context) against a reference reading of the documented
// layout "name,value,timestamp": the same fields or the same failure.
#include <chrono>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_targets.hpp"
#include "reference.hpp"
#include "service/streams/variable_line.hpp"

namespace qel::fuzz {

void FuzzVariableLine(std::string_view data) {
  using platform::base::Time;
  constexpr std::int64_t kMaxSeconds = 9'223'372'036;  // the last whole second a nanosecond clock holds
  const std::string_view line = data;
  const platform::base::Result<measurements::Measurement> measurement = streams::ParseVariableLine(line);
  const std::vector<std::string_view> fields = SplitFields(line, ',');
  if (fields.size() != 3) {
    QEL_FUZZ_CHECK(!measurement, Printable(line));
    QEL_FUZZ_CHECK(measurement.error().Text() == "failed to parse variable line, expected 3 tokens but got " +
                                                     std::to_string(fields.size()),
                   measurement.error().Text());
    return;
  }
  std::optional<std::int64_t> seconds;
  if (fields[2].size() == 13) seconds = ReferenceDecimal(fields[2].substr(0, 10));
  const bool valid = seconds && *seconds <= kMaxSeconds;
  QEL_FUZZ_CHECK(measurement.has_value() == valid,
                 Printable(line) + (measurement ? " accepted" : " refused: " + measurement.error().Text()));
  if (!measurement) {
    if (fields[2].size() != 13)
      QEL_FUZZ_CHECK(measurement.error().Text() == "invalid timestamp", Printable(line));
    return;
  }
  QEL_FUZZ_CHECK(measurement->name == fields[0], Printable(line));
  QEL_FUZZ_CHECK(measurement->string_value == fields[1], Printable(line));
  QEL_FUZZ_CHECK(measurement->timestamp.Instant() == Time::Clock::time_point(std::chrono::seconds(*seconds)),
                 Printable(line));
}

}  // namespace qel::fuzz
