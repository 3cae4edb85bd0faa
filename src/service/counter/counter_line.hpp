// The counter snapshot the Diagbox posts to /counters/snapshot: plain text, one counter per line, read into
// a map from counter name to value text.
//
// A counter line, after trimming white space from its ends, has exactly three fields separated by ","
// (no quoting; the fields themselves are not trimmed): the counter's name, its value as text, and a third
// field that must be present but is not used. Values stay text here; each output converts them its own way.
//
// Pure functions apart from their log lines and counts; callable from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/byte_source.hpp"
#include "platform/base/error.hpp"
#include "platform/chainmonitoring/registry.hpp"

namespace qel::counter {

// Counter name -> value text. A name that occurs twice keeps the later line's value.
using Snapshot = std::unordered_map<std::string, std::string>;

struct CounterLine {
  std::string name;
  std::string value;
};

// The name and value of one trimmed line. Error: "failed to parse counter line, expected 3 tokens but got
// <n>" when the line does not have exactly three fields (the empty line has one).
platform::base::Result<CounterLine> ParseCounterLine(std::string_view line);

// The snapshot of a request body, read line by line (64 KiB per line with its line end). A line too long
// ends the reading silently: the lines read until then make the snapshot. A read error (a body that broke
// off before its end, or malformed framing) fails with "failed to read counters: <error>", so that nothing
// of a partial body is forwarded. Every line is
// trimmed and parsed; the first line that fails rejects the whole snapshot with its error. Counts every
// good line as "counters_received_ok" and the failing one as "counters_received_nok" under the
// chain-monitoring title "FromRS_Diagbox" in `registry` (not null).
platform::base::Result<Snapshot> ParseBody(
    const std::shared_ptr<platform::chainmonitoring::ChainMonitoring>& registry,
    platform::base::ByteSource& body);

}  // namespace qel::counter
