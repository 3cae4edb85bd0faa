// The bodies of counter and open-event snapshots, delivered in pieces of a size the first byte chooses,
// against the reference line splitter and the line parsers: the same snapshot or the same failure.
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_targets.hpp"
#include "platform/base/byte_source.hpp"
#include "platform/base/line_reader.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "reference.hpp"
#include "service/counter/counter_line.hpp"
#include "service/openevents/open_event.hpp"
#include "service/streams/text.hpp"

namespace qel::fuzz {
namespace {

using platform::base::Time;

// Whether `line` fits the readers' default limit of 64 KiB with its line end.
bool Fits(const ReferenceLine& line) {
  return FitsLineLimit(line, platform::base::LineReader::kDefaultMaxLine);
}

// The parsers count what they received into this registry, which lives as long as the fuzzer.
const std::shared_ptr<platform::chainmonitoring::ChainMonitoring>& Registry() {
  static const auto kRegistry = std::make_shared<platform::chainmonitoring::ChainMonitoring>();
  return kRegistry;
}

Time FixedClock() { return Time::Local(Time::Clock::time_point(std::chrono::seconds(1'700'000'000))); }

}  // namespace

void FuzzCounterBody(std::string_view data) {
  const std::size_t chunk = TakeByte(data) % 32;
  const std::string_view body = data;

  // The reference: every line up to the first too long one, trimmed and parsed; the first bad line fails.
  std::optional<platform::base::Error> expected_error;
  counter::Snapshot expected;
  for (const ReferenceLine& line : ReferenceLines(body)) {
    if (!Fits(line)) break;
    const std::string_view trimmed = streams::TrimSpace(line.text);
    const std::vector<std::string_view> fields = SplitFields(trimmed, ',');
    platform::base::Result<counter::CounterLine> parsed = counter::ParseCounterLine(trimmed);
    QEL_FUZZ_CHECK(parsed.has_value() == (fields.size() == 3), Printable(trimmed));
    if (!parsed) {
      expected_error = parsed.error();
      break;
    }
    QEL_FUZZ_CHECK(parsed->name == fields[0] && parsed->value == fields[1], Printable(trimmed));
    expected.insert_or_assign(parsed->name, parsed->value);
  }

  platform::base::StringSource source(body, chunk);
  const platform::base::Result<counter::Snapshot> snapshot = counter::ParseBody(Registry(), source);
  QEL_FUZZ_CHECK(snapshot.has_value() == !expected_error.has_value(), Printable(body));
  if (!snapshot) {
    QEL_FUZZ_CHECK(snapshot.error().Text() == expected_error->Text(), snapshot.error().Text());
    return;
  }
  QEL_FUZZ_CHECK(*snapshot == expected, Printable(body));
}

void FuzzOpenEventBody(std::string_view data) {
  const std::size_t chunk = TakeByte(data) % 32;
  const std::string_view body = data;

  std::optional<platform::base::Error> expected_error;
  std::vector<openevents::OpenEvent> expected;
  for (const ReferenceLine& line : ReferenceLines(body)) {
    if (!Fits(line)) break;
    const std::string_view trimmed = streams::TrimSpace(line.text);
    if (trimmed.empty()) continue;
    platform::base::Result<openevents::OpenEvent> event =
        openevents::ParseOpenEventsLine(trimmed, &FixedClock);
    if (!event) {
      expected_error = event.error();
      break;
    }
    expected.push_back(std::move(*event));
  }

  platform::base::StringSource source(body, chunk);
  const platform::base::Result<std::vector<openevents::OpenEvent>> events =
      openevents::ParseBody(Registry(), source, &FixedClock);
  QEL_FUZZ_CHECK(events.has_value() == !expected_error.has_value(), Printable(body));
  if (!events) {
    QEL_FUZZ_CHECK(events.error().Text() == expected_error->Text(), events.error().Text());
    return;
  }
  QEL_FUZZ_CHECK(events->size() == expected.size(), Printable(body));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    QEL_FUZZ_CHECK((*events)[i].event_id == expected[i].event_id, Printable(body));
    QEL_FUZZ_CHECK((*events)[i].start_time == expected[i].start_time, Printable(body));
  }
}

}  // namespace qel::fuzz
