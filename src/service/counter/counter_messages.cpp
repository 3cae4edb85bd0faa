#include "service/counter/counter_messages.hpp"

#include <optional>
#include <utility>

#include "platform/amqp/builders/conversion.hpp"
#include "platform/amqp/builders/counter_message_builder.hpp"
#include "platform/vx/messages/device.hpp"
#include "platform/vx/messages/header.hpp"
#include "service/mssupport/amqp_message.hpp"

namespace qel::counter {

namespace amqp = platform::amqp;
namespace base = platform::base;
namespace messages = platform::vx::messages;

base::Result<amqp::Message> prepareAMQPCountersMessage(const amqp::enumeration_files::EnumerationV1& file,
                                                       const Snapshot& snapshot, const base::Time& updateTime,
                                                       const std::string& address,
                                                       std::int64_t sequenceNumber,
                                                       const std::string& rollingStockNumber) {
  const amqp::builders::Lookup lookup =
      [&snapshot](std::string_view name) -> base::Result<std::optional<amqp::Value>> {
    const auto it = snapshot.find(std::string(name));
    if (it == snapshot.end()) return std::nullopt;
    return amqp::Value(it->second);
  };
  base::Result<amqp::List> counters = amqp::builders::MakeEnumerationList(file, lookup);
  if (!counters) return base::Fail(std::move(counters.error()));

  amqp::Map body = amqp::builders::CounterMessageBuilder()
                       .WithEnumeration(file.Header.Identifier)
                       .WithCreatedTimestamp(updateTime)
                       .WithCounters(std::move(*counters))
                       .Build();
  return mssupport::BuildAmqpMessage({.address = address,
                                      .created = updateTime,
                                      .generated_by = std::string(kServiceName),
                                      .sequence = sequenceNumber,
                                      .rolling_stock_number = rollingStockNumber},
                                     amqp::List{std::move(body)});
}

base::Result<messages::CountersMessage> prepareVXCountersMessage(
    const std::vector<messages::Counter>& counters, std::int64_t sequenceNumber,
    const std::string& configurationVersion, const std::string& softwareVersion,
    const std::string& rollingStockNumber, messages::Clock clock) {
  base::Result<messages::Header> header = messages::HeaderBuilder(clock)
                                              .WithMessageType(messages::TypeCounters)
                                              .WithDesignation(rollingStockNumber)
                                              .WithCreationTime(clock())
                                              .WithSequenceNumber(sequenceNumber)
                                              .Build();
  if (!header) return base::Fail(std::move(header.error()));
  base::Result<messages::Device> device = messages::DeviceBuilder()
                                              .WithName(std::string(kDeviceName))
                                              .WithSoftwareConfiguration(configurationVersion)
                                              .WithOmitEmptySoftwareConfiguration(true)
                                              .WithHardwareRevision(softwareVersion)
                                              .Build();
  if (!device) return base::Fail(std::move(device.error()));

  messages::CountersMessageBuilder builder(clock);
  builder.WithHeader(std::move(*header)).WithDevice(std::move(*device)).WithCounterTimestamp(clock());
  for (const messages::Counter& counter : counters) builder.AddCounter(counter);
  return builder.Build();
}

}  // namespace qel::counter
