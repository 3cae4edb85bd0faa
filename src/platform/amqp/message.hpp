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

struct Properties {
  std::optional<std::string> subject;
  // AMQP timestamps: milliseconds since the Unix epoch on the wire.
  std::optional<std::chrono::system_clock::time_point> creation_time;
  std::optional<std::chrono::system_clock::time_point> absolute_expiry_time;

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
