/*
 * Builds two different messages from counter data. For AMQP, an enumeration file decides which
 * counters appear, and the snapshot is only asked for their values by name; the resulting list is
 * wrapped in a map and then in the service's envelope. For VX, the caller supplies finished
 * counters, and a header, a device and the counters are joined into one document. Both functions
 * return at the first step that fails and keep no state between calls.
 */
#include "service/counter/counter_messages.hpp"

#include <optional>
#include <utility>

#include "platform/amqp/builders/conversion.hpp"
#include "platform/amqp/builders/counter_message_builder.hpp"
#include "platform/vx/messages/device.hpp"
#include "platform/vx/messages/header.hpp"
#include "service/outputs/amqp_message.hpp"

namespace qel::counter {

namespace amqp = platform::amqp;
namespace base = platform::base;
namespace messages = platform::vx::messages;

base::Result<amqp::Message> PrepareAmqpCountersMessage(const amqp::enumeration_files::EnumerationV1& file,
                                                       const Snapshot& snapshot,
                                                       const base::Time& update_time,
                                                       const std::string& address,
                                                       std::int64_t sequence_number,
                                                       const std::string& rolling_stock_number) {
  // The lambda holds a reference to snapshot, so it must not be used after this function returns.
  const amqp::builders::Lookup lookup =
      [&snapshot](std::string_view name) -> base::Result<std::optional<amqp::Value>> {
    // The map's keys are std::string and its hash takes no string_view, hence the temporary
    // string.
    const auto it = snapshot.find(std::string(name));
    // A name without a value is a successful empty answer, not an error, so an incomplete snapshot
    // does not fail the message here.
    if (it == snapshot.end()) return std::nullopt;
    // The value is handed over as text; making it fit the type the file asks for is left to
    // MakeEnumerationList.
    return amqp::Value(it->second);
  };
  base::Result<amqp::List> counters = amqp::builders::MakeEnumerationList(file, lookup);
  if (!counters) return base::Fail(std::move(counters.error()));

  // The body's timestamp and the envelope's creation time both come from update_time, so the two
  // agree.
  amqp::Map body = amqp::builders::CounterMessageBuilder()
                       .WithEnumeration(file.header.identifier)
                       .WithCreatedTimestamp(update_time)
                       .WithCounters(std::move(*counters))
                       .Build();
  return outputs::BuildAmqpMessage({.address = address,
                                    .created = update_time,
                                    .generated_by = std::string(kServiceName),
                                    .sequence = sequence_number,
                                    .rolling_stock_number = rolling_stock_number},
                                   amqp::List{std::move(body)});
}

base::Result<messages::CountersMessage> PrepareVxCountersMessage(
    const std::vector<messages::Counter>& counters, std::int64_t sequence_number,
    const std::string& configuration_version, const std::string& software_version,
    const std::string& rolling_stock_number, messages::Clock clock) {
  base::Result<messages::Header> header = messages::HeaderBuilder(clock)
                                              .WithMessageType(messages::kTypeCounters)
                                              .WithDesignation(rolling_stock_number)
                                              .WithCreationTime(clock())
                                              .WithSequenceNumber(sequence_number)
                                              .Build();
  if (!header) return base::Fail(std::move(header.error()));
  // The versions go into fields with other names: configuration_version becomes the software
  // configuration, software_version the hardware revision. Both parameters are strings, so
  // swapping them at a call still compiles.
  base::Result<messages::Device> device = messages::DeviceBuilder()
                                              .WithName(std::string(kDeviceName))
                                              .WithSoftwareConfiguration(configuration_version)
                                              .WithOmitEmptySoftwareConfiguration(true)
                                              .WithHardwareRevision(software_version)
                                              .Build();
  if (!device) return base::Fail(std::move(device.error()));

  messages::CountersMessageBuilder builder(clock);
  // clock() is called again here, so with a running clock this timestamp can be later than the
  // header's.
  builder.WithHeader(std::move(*header)).WithDevice(std::move(*device)).WithCounterTimestamp(clock());
  // An empty list is not checked here: the loop adds nothing and Build reports the error.
  for (const messages::Counter& counter : counters) builder.AddCounter(counter);
  return builder.Build();
}

}  // namespace qel::counter
