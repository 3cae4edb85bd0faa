// Message: one outgoing AMQP 1.0 message as the service builds it, independent of the AMQP client library.
//
// Only the parts the service sends are modelled: the properties section (subject, creation time, absolute
// expiry time), the application properties and a body that is sent as one AMQP value section. An absent
// part is not sent. The connection layer translates a Message into the client library's form when it
// sends (proton_value.hpp).
//
// A plain value type, built by MessageBuilder (message_builder.hpp); callable from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/amqp/value/value.hpp"

namespace platform::amqp {

// An AMQP timestamp: a signed 64-bit count of milliseconds since the Unix epoch, as on the wire. Every
// base::Time has one (its UnixMilli), however far from today.
using Timestamp = std::chrono::sys_time<std::chrono::milliseconds>;

struct Properties {
  std::optional<std::string> subject;
  std::optional<Timestamp> creation_time;
  std::optional<Timestamp> absolute_expiry_time;

  bool operator==(const Properties&) const = default;
};

struct Message {
  std::optional<Properties> properties;
  // Keys with their values in the order they were set; sent as the application-properties map.
  std::optional<Map> application_properties;
  // Sent as the one AMQP value section of the message.
  std::optional<Value> body;
};

}  // namespace platform::amqp
