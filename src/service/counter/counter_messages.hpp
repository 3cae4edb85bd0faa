// The two outputs of a counter snapshot: the AMQP message of one counters enumeration file, and the
// performance-counters document for the VX gateway.
//
// AMQP body: a one-element list holding the map {"enumeration": the file's header identifier, "created":
// the update time as RFC 3339 text in its own zone, "counters": the file's typed positional list}, in the
// service's envelope (subject = address, creation time = update time, expiry 10 minutes later,
// "x-generated-by" "qel_kvor", "sequence", "designation").
//
// VX document: header (kTypeCounters, the rolling-stock number, the current time, the sequence number),
// device "veltrano" (software configuration = the Diagbox's "httpClientInterface" version, left out when
// absent; hardware revision = the Diagbox's software version), a counter timestamp taken after the
// header's creation time, and the counters in the order given.
//
// Pure functions apart from the clock and the conversion's log lines; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/amqp/enumeration_files/enumeration.hpp"
#include "platform/amqp/message.hpp"
#include "platform/base/error.hpp"
#include "platform/base/time.hpp"
#include "platform/vx/messages/clock.hpp"
#include "platform/vx/messages/counters.hpp"
#include "service/counter/counter_line.hpp"
#include "service/outputs/names.hpp"

namespace qel::counter {

using outputs::kDeviceName;
using outputs::kServiceName;
// The Diagbox configuration whose version is the device's software configuration.
inline constexpr std::string_view kConfigurationType = "httpClientInterface";

// The message of `file` for `snapshot`: fields the snapshot does not name are null, counters the file does
// not name are not sent. Errors of MakeEnumerationList and of the message builder, unchanged.
platform::base::Result<platform::amqp::Message> PrepareAmqpCountersMessage(
    const platform::amqp::enumeration_files::EnumerationV1& file, const Snapshot& snapshot,
    const platform::base::Time& update_time, const std::string& address, std::int64_t sequence_number,
    const std::string& rolling_stock_number);

// The document for `counters`, with "now" from `clock`. Builder errors unchanged (an empty counter list
// fails with "missing at least one \"Counter\"", an empty rolling-stock number with "missing required
// field \"Designation\"").
platform::base::Result<platform::vx::messages::CountersMessage> PrepareVxCountersMessage(
    const std::vector<platform::vx::messages::Counter>& counters, std::int64_t sequence_number,
    const std::string& configuration_version, const std::string& software_version,
    const std::string& rolling_stock_number,
    platform::vx::messages::Clock clock = platform::vx::messages::kSystemClock);

}  // namespace qel::counter
