// The performance counters document: CountersMessage with its Counters and each Counter, and its builder.
//
// Plain values owned by the caller; not thread-safe, copy them freely.
#pragma once

#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/base/time.hpp"
#include "platform/vx/messages/clock.hpp"
#include "platform/vx/messages/device.hpp"
#include "platform/vx/messages/header.hpp"
#include "platform/vx/pseudotime/pseudo_iso8601_time.hpp"

namespace platform::vx::messages {

struct Counter {
  std::string counter_name;
  float counter_value = 0;

  bool operator==(const Counter&) const = default;
};

struct Counters {
  messages::Device device;
  pseudotime::PseudoIso8601Time counter_timestamp;
  std::vector<Counter> counters;

  bool operator==(const struct Counters&) const = default;
};

struct CountersMessage {
  messages::Header header;
  messages::Counters counters;

  bool operator==(const CountersMessage&) const = default;
};

class CountersMessageBuilder {
 public:
  explicit CountersMessageBuilder(Clock now = kSystemClock) : now_(now) {}

  CountersMessageBuilder& WithHeader(Header header);
  CountersMessageBuilder& WithDevice(Device device);
  // The zero time leaves the timestamp unset: Build fills in the current time.
  CountersMessageBuilder& WithCounterTimestamp(base::Time time);
  CountersMessageBuilder& AddCounter(Counter counter);

  // Errors, checked in this order: "missing required structure \"Header\"" when the header equals the empty
  // header, "missing required structure \"Device\"" when the device equals the empty device,
  // "missing at least one \"Counter\"" when no counter was added.
  base::Result<CountersMessage> Build() const;

 private:
  Clock now_;
  CountersMessage message_;
};

inline CountersMessageBuilder NewCountersMessageBuilder() { return CountersMessageBuilder(); }

}  // namespace platform::vx::messages
