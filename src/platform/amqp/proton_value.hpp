// Translation of the service's AMQP values and messages into Qpid Proton's types, keeping every value's
// AMQP type (value.hpp lists them) and the order of map keys.
//
// Pure functions; callable from any thread (the results are standalone Proton values, not tied to a
// connection).
#pragma once

#include <proton/message.hpp>
#include <proton/value.hpp>

#include "platform/amqp/message.hpp"
#include "platform/amqp/value/value.hpp"
#include "platform/base/error.hpp"

namespace platform::amqp {

proton::value ToProtonValue(const Value& value);

// The message with only the parts that are set: the properties' subject, creation and absolute expiry
// time, the application properties, and the body as one AMQP value section. Fails with "application
// property <key> is not a simple value" for a list or map among the application properties, which AMQP
// does not allow there.
base::Result<proton::message> ToProtonMessage(const Message& message);

}  // namespace platform::amqp
