// Counting what the service sends ashore: the chain-monitoring rates under the title "ToZANT_AMQP".
//
// Callable from any thread.
#pragma once

#include <string_view>

#include "platform/chainmonitoring/registry.hpp"

namespace qel::outputs {

// Adds 1 to the rate `subtitle` ("events_sent_ok", "counters_sent_nok", ...) under "ToZANT_AMQP" in
// `registry`.
void CountToZantAmqp(platform::chainmonitoring::ChainMonitoring& registry, std::string_view subtitle);

}  // namespace qel::outputs
