/*
 * Turns a body of text lines into a map from name to value text. ParseBody takes one line at a
 * time from a LineReader, trims it and hands it to ParseCounterLine, which checks the field count
 * before it cuts anything out. The map grows line by line but reaches the caller only when the
 * input ends or a line is too long; other errors drop it.
 */
#include "service/counter/counter_line.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "platform/base/line_reader.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/logging/log.hpp"
#include "service/streams/diagbox_rate.hpp"
#include "service/streams/text.hpp"

namespace qel::counter {

namespace base = platform::base;
namespace logging = platform::logging;

namespace {
constexpr std::size_t kCounterFields = 3;
}  // namespace

base::Result<CounterLine> ParseCounterLine(std::string_view line) {
  logging::Trace("Incoming Counter line: {}", line);
  // Fields are commas plus one, so an empty line has one field and ",," has three.
  const auto fields = static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
  if (fields != kCounterFields) {
    return base::Fail(
        base::Errorf("failed to parse counter line, expected {} tokens but got {}", kCounterFields, fields));
  }
  const std::size_t first = line.find(',');
  // The count above guarantees two commas, so both searches succeed. For "a,1,x" they give 1 and
  // 3, and the value is the one character at index 2.
  const std::size_t second = line.find(',', first + 1);
  return CounterLine{.name = std::string(line.substr(0, first)),
                     .value = std::string(line.substr(first + 1, second - first - 1))};
}

base::Result<Snapshot> ParseBody(const std::shared_ptr<platform::chainmonitoring::ChainMonitoring>& registry,
                                 base::ByteSource& body) {
  const streams::DiagboxRate received_ok(registry, "counters_received_ok");
  const streams::DiagboxRate received_nok(registry, "counters_received_nok");

  Snapshot snapshot;
  base::LineReader reader(body);
  for (;;) {
    base::Result<std::optional<std::string_view>> next = reader.Next();
    // A line too long ends the snapshot; what was read until then stands. A body that broke off or is
    // malformed is not a snapshot at all: none of it is forwarded.
    if (!next) {
      if (next.error().Is(base::kLineTooLong)) return snapshot;
      return base::Fail(next.error().Wrap("failed to read counters"));
    }
    if (!next->has_value()) return snapshot;
    base::Result<CounterLine> counter = ParseCounterLine(streams::TrimSpace(**next));
    if (!counter) {
      received_nok.Increment();
      return base::Fail(std::move(counter.error()));
    }
    // The count goes up per line, not per name, so it can exceed the size of the snapshot.
    snapshot.insert_or_assign(std::move(counter->name), std::move(counter->value));
    received_ok.Increment();
  }
}

}  // namespace qel::counter
