// Translation of the service's AMQP values and messages into Qpid Proton's types and into the bytes of a
// bare message, keeping every value's AMQP type (value.hpp lists them) and the order of map keys.
//
// Pure functions; callable from any thread (the results are standalone values, not tied to a connection).
#pragma once

#include <proton/value.hpp>
#include <string>

#include "platform/amqp/message.hpp"
#include "platform/amqp/value/value.hpp"
#include "platform/base/error.hpp"

namespace platform::amqp {

proton::value ToProtonValue(const Value& value);

// The encoded bare message, the bytes a transfer carries: only the sections that are set, in this order,
// each a described AMQP value: the properties (subject, absolute expiry time and creation time as AMQP
// timestamps; every other field null), the application properties (a map with string keys in the order
// they were set) and the body as one AMQP value section. No header section is written, so a receiver
// applies the AMQP defaults (not durable, priority 4, no time to live); no annotations and no footer
// either. Fails with "application property <key> is not a simple value" for a list or map among the
// application properties, which AMQP does not allow there.
base::Result<std::string> EncodeMessage(const Message& message);

}  // namespace platform::amqp
