// The envelope every AMQP message of the service carries, and the addresses it is sent to.
//
// Every sender builds its message the same way: subject = the address, creation time, absolute expiry
// 10 minutes after the creation time, the application properties "x-generated-by", "sequence" (AMQP long)
// and "designation" (AMQP ushort from the rolling-stock number), and the body as a one-element list (a
// payload that is already a list is taken as it is).
//
// Pure functions; callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/amqp/message.hpp"
#include "platform/amqp/value/value.hpp"
#include "platform/base/error.hpp"
#include "platform/base/time.hpp"

namespace qel::outputs {

// How long a message ashore stays valid after its creation time.
inline constexpr std::chrono::minutes kAmqpExpiration{10};

// The kinds of message, as the connection's address template names them (Connection::Addresses).
inline constexpr std::string_view kAmqpEvents = "events";  // events and open-event snapshots
inline constexpr std::string_view kAmqpMeasurements = "measurements";
inline constexpr std::string_view kAmqpCounters = "counters";

struct AmqpEnvelope {
  std::string address;               // the target address, also the subject
  platform::base::Time created;      // creation time; the expiry follows from it
  std::string generated_by;          // "x-generated-by", the service's name
  std::int64_t sequence = 0;         // the sending component's sequence number
  std::string rolling_stock_number;  // becomes "designation"
};

// The message with `envelope` around `payload`; MessageBuilder's error unchanged.
platform::base::Result<platform::amqp::Message> BuildAmqpMessage(const AmqpEnvelope& envelope,
                                                                 platform::amqp::Value payload);

}  // namespace qel::outputs
