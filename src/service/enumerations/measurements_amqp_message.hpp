// PrepareMeasurementsAmqpMessage: the AMQP measurements message for one enumeration file of kind
// measurements. The body is a one-element list holding the root map {"enumeration": the file's header
// identifier, "created": the update time as RFC 3339, "measurements": the typed value list made for this
// file}; the envelope is the service's usual one (outputs::BuildAmqpMessage), with the update time as
// the creation time, so a message expires 10 minutes after the moment its values describe, not after it
// was sent.
//
// A pure function; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/amqp/enumeration_files/enumeration.hpp"
#include "platform/amqp/message.hpp"
#include "platform/amqp/value/value.hpp"
#include "platform/base/error.hpp"
#include "platform/base/time.hpp"

namespace qel::enumerations {

// The message to `address` (also its subject) with "sequence" = `sequence_number` and "designation" from
// `rolling_stock_number`. "created" keeps the update time's zone: "Z" for an event context's start time
// (UTC), the local offset for a periodic state. The message builder's error unchanged.
platform::base::Result<platform::amqp::Message> PrepareMeasurementsAmqpMessage(
    std::string address, const platform::base::Time& update_time, platform::amqp::List values,
    const platform::amqp::enumeration_files::EnumerationV1& file, std::int64_t sequence_number,
    std::string_view rolling_stock_number);

}  // namespace qel::enumerations
