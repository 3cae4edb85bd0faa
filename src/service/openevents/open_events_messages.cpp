/*
 * Turns one list of open events into two independent messages, a nested VX document and an AMQP
 * message. The VX path builds header, events and device in turn and returns at the first step that
 * fails. The AMQP path fills one body and leaves the envelope to outputs::BuildAmqpMessage.
 * Neither function advances the sequence number, so a caller that wants both messages to carry the
 * same one passes it to both.
 */
#include "service/openevents/open_events_messages.hpp"

#include <utility>

#include "platform/amqp/builders/open_event_message_builder.hpp"
#include "platform/vx/messages/header.hpp"
#include "service/outputs/amqp_message.hpp"

namespace qel::openevents {

namespace amqp = platform::amqp;
namespace base = platform::base;
namespace messages = platform::vx::messages;

base::Result<messages::OpenEventsMessage> PrepareVxOpenEventsMessage(const std::vector<OpenEvent>& events,
                                                                     std::int64_t sequence_number,
                                                                     const std::string& rolling_stock_number,
                                                                     messages::Clock clock) {
  // No creation time is set: the builder takes the current time.
  base::Result<messages::Header> header = messages::HeaderBuilder(clock)
                                              .WithMessageType(messages::kTypeOpenEvents)
                                              .WithDesignation(rolling_stock_number)
                                              .WithSequenceNumber(sequence_number)
                                              .Build();
  if (!header) return base::Fail(std::move(header.error()));

  messages::OpenEventsBuilder device(clock);
  // This is a clock reading of its own, taken after the header is built.
  device.WithDeviceName(std::string(kDeviceName)).WithEventTimestamp(clock());
  for (const OpenEvent& event : events) {
    base::Result<messages::OpenEvent> open = messages::OpenEventBuilder()
                                                 .WithEventCode(event.event_id)
                                                 .WithOmitEmptyCategory(true)
                                                 .WithEventOpenTimestamp(event.GetStartTime())
                                                 .Build();
    // Returning here drops the header and the events already added, so no partial document gets
    // out.
    if (!open) return base::Fail(std::move(open.error()));
    device.AddOpenEvent(std::move(*open));
  }
  base::Result<messages::OpenEvents> open_events = device.Build();
  if (!open_events) return base::Fail(std::move(open_events.error()));

  // The header is moved from only here, after its own check and the device's have passed.
  return messages::OpenEventsMessageBuilder()
      .WithHeader(std::move(*header))
      .AddOpenEvents(std::move(*open_events))
      .Build();
}

base::Result<amqp::Message> PrepareAmqpOpenEventsMessage(
    const std::string& address, const std::string& generated_by, std::int64_t sequence_number,
    const std::vector<OpenEvent>& events, const std::string& rolling_stock_number, messages::Clock clock) {
  // One reading serves both the body and the envelope, so the two creation times are equal: 10:00
  // in the body means 10:00 on the message and expiry at 10:10.
  const base::Time now = clock();
  amqp::builders::OpenEventMessageBuilder body;
  body.WithCreatedTimestamp(now).WithReportedBy(std::string(kDeviceName));
  // Nothing is checked per event, so no single event ends this call early as it can in the VX
  // function.
  for (const OpenEvent& event : events) body.AddOpenEvent(event.event_id, event.GetStartTime());
  return outputs::BuildAmqpMessage({.address = address,
                                    .created = now,
                                    .generated_by = generated_by,
                                    .sequence = sequence_number,
                                    .rolling_stock_number = rolling_stock_number},
                                   body.Build());
}

}  // namespace qel::openevents
