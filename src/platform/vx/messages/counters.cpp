#include "platform/vx/messages/counters.hpp"

#include <utility>

#include "platform/vx/messages/build_errors.hpp"

namespace platform::vx::messages {

CountersMessageBuilder& CountersMessageBuilder::WithHeader(Header header) {
  message_.Header = std::move(header);
  return *this;
}

CountersMessageBuilder& CountersMessageBuilder::WithDevice(Device device) {
  message_.Counters.Device = std::move(device);
  return *this;
}

CountersMessageBuilder& CountersMessageBuilder::WithCounterTimestamp(base::Time time) {
  message_.Counters.CounterTimestamp = time;
  return *this;
}

CountersMessageBuilder& CountersMessageBuilder::AddCounter(Counter counter) {
  message_.Counters.Counters.push_back(std::move(counter));
  return *this;
}

base::Result<CountersMessage> CountersMessageBuilder::Build() const {
  if (message_.Header == Header{}) return base::Fail(std::string(build_errors::kMissingHeader));
  if (message_.Counters.Device == Device{}) return base::Fail(std::string(build_errors::kMissingDevice));
  if (message_.Counters.Counters.empty()) return base::Fail("missing at least one \"Counter\"");
  CountersMessage message = message_;
  if (message.Counters.CounterTimestamp.IsZero()) message.Counters.CounterTimestamp = now_();
  return message;
}

}  // namespace platform::vx::messages
