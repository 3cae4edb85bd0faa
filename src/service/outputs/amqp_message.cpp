/*
 * Maps an AmqpEnvelope and a payload onto the platform's message builder in a single chain.
 */
#include "service/outputs/amqp_message.hpp"

#include <fmt/format.h>

#include <utility>

#include "platform/amqp/designation.hpp"
#include "platform/amqp/message_builder.hpp"

namespace qel::outputs {

namespace amqp = platform::amqp;

// The payload is taken by value and moved into the builder, so a caller passing a temporary avoids
// a copy. The envelope is only read.
platform::base::Result<amqp::Message> BuildAmqpMessage(const AmqpEnvelope& envelope, amqp::Value payload) {
  return amqp::NewMessageBuilder()
      .WithSubject(envelope.address)
      .WithCreationTimestamp(envelope.created)
      .WithExpiration(kAmqpExpiration)
      .WithProperty("x-generated-by", envelope.generated_by)
      .WithProperty("sequence", envelope.sequence)
      .WithProperty("designation", amqp::Designation(envelope.rolling_stock_number))
      .WithPayload(std::move(payload))
      .Build();
}

}  // namespace qel::outputs
