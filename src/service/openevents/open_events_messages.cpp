#include "service/openevents/open_events_messages.hpp"

#include <utility>

#include "platform/amqp/builders/open_event_message_builder.hpp"
#include "platform/vx/messages/header.hpp"
#include "service/mssupport/amqp_message.hpp"

namespace qel::openevents {

namespace amqp = platform::amqp;
namespace base = platform::base;
namespace messages = platform::vx::messages;

base::Result<messages::OpenEventsMessage> prepareVXOpenEventsMessage(const std::vector<OpenEvent>& events,
                                                                     std::int64_t sequenceNumber,
                                                                     const std::string& rollingStockNumber,
                                                                     messages::Clock clock) {
  // No creation time is set: the builder takes the current time.
  base::Result<messages::Header> header = messages::HeaderBuilder(clock)
                                              .WithMessageType(messages::TypeOpenEvents)
                                              .WithDesignation(rollingStockNumber)
                                              .WithSequenceNumber(sequenceNumber)
                                              .Build();
  if (!header) return base::Fail(std::move(header.error()));

  messages::OpenEventsBuilder device(clock);
  device.WithDeviceName(std::string(kDeviceName)).WithEventTimestamp(clock());
  for (const OpenEvent& event : events) {
    base::Result<messages::OpenEvent> open = messages::OpenEventBuilder()
                                                 .WithEventCode(event.EventId)
                                                 .WithOmitEmptyCategory(true)
                                                 .WithEventOpenTimestamp(event.GetStartTime())
                                                 .Build();
    if (!open) return base::Fail(std::move(open.error()));
    device.AddOpenEvent(std::move(*open));
  }
  base::Result<messages::OpenEvents> open_events = device.Build();
  if (!open_events) return base::Fail(std::move(open_events.error()));

  return messages::OpenEventsMessageBuilder()
      .WithHeader(std::move(*header))
      .AddOpenEvents(std::move(*open_events))
      .Build();
}

base::Result<amqp::Message> prepareAMQPOpenEventsMessage(
    const std::string& address, const std::string& generatedBy, std::int64_t sequenceNumber,
    const std::vector<OpenEvent>& events, const std::string& rollingStockNumber, messages::Clock clock) {
  const base::Time now = clock();
  amqp::builders::OpenEventMessageBuilder body;
  body.WithCreatedTimestamp(now).WithReportedBy(std::string(kDeviceName));
  for (const OpenEvent& event : events) body.AddOpenEvent(event.EventId, event.GetStartTime());
  return mssupport::BuildAmqpMessage({.address = address,
                                      .created = now,
                                      .generated_by = generatedBy,
                                      .sequence = sequenceNumber,
                                      .rolling_stock_number = rollingStockNumber},
                                     body.Build());
}

}  // namespace qel::openevents
