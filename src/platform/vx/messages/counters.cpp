/*
 * Collects header, device and counters in one message and checks them in Build, which reports the
 * first missing part as an error. The setters overwrite earlier values, while AddCounter appends
 * and keeps duplicates.
 */
#include "platform/vx/messages/counters.hpp"

#include <utility>

#include "platform/vx/messages/build_errors.hpp"

namespace platform::vx::messages {

CountersMessageBuilder& CountersMessageBuilder::WithHeader(Header header) {
  message_.header = std::move(header);
  return *this;
}

CountersMessageBuilder& CountersMessageBuilder::WithDevice(Device device) {
  message_.counters.device = std::move(device);
  return *this;
}

CountersMessageBuilder& CountersMessageBuilder::WithCounterTimestamp(base::Time time) {
  message_.counters.counter_timestamp = time;
  return *this;
}

CountersMessageBuilder& CountersMessageBuilder::AddCounter(Counter counter) {
  message_.counters.counters.push_back(std::move(counter));
  return *this;
}

base::Result<CountersMessage> CountersMessageBuilder::Build() const {
  if (message_.header == Header{}) return base::Fail(std::string(build_errors::kMissingHeader));
  if (message_.counters.device == Device{}) return base::Fail(std::string(build_errors::kMissingDevice));
  if (message_.counters.counters.empty()) return base::Fail("missing at least one \"Counter\"");
  // Works on a copy, so the builder stays unchanged. A message built again without a set timestamp
  // asks the clock anew instead of repeating the first time.
  CountersMessage message = message_;
  if (message.counters.counter_timestamp.IsZero()) message.counters.counter_timestamp = now_();
  return message;
}

}  // namespace platform::vx::messages
