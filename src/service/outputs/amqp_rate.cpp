/*
 * Looks up the rate by title and subtitle on every call and adds 1 to it.
 */
#include "service/outputs/amqp_rate.hpp"

#include "platform/chainmonitoring/tsb/tsb.hpp"

namespace qel::outputs {

namespace chainmonitoring = platform::chainmonitoring;

void CountToZantAmqp(chainmonitoring::ChainMonitoring& registry, std::string_view subtitle) {
  chainmonitoring::Rate* rate =
      registry.Rate(chainmonitoring::tsb::GetName(chainmonitoring::tsb::kPrefixToZant, {"AMQP"}), subtitle);
  // Without a rate the count is dropped silently, so counting never fails a send.
  if (rate != nullptr) rate->Increment();
}

}  // namespace qel::outputs
