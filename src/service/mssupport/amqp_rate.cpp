/*
 * Adds one to the chain-monitoring rate titled by PrefixToZant and "AMQP" under the caller's
 * subtitle; without a rate object, nothing is counted.
 */
#include "service/mssupport/amqp_rate.hpp"

#include "platform/chainmonitoring/registry.hpp"
#include "platform/chainmonitoring/tsb/tsb.hpp"

namespace qel::mssupport {

namespace chainmonitoring = platform::chainmonitoring;

void CountToZantAmqp(std::string_view subtitle) {
  chainmonitoring::Rate* rate = chainmonitoring::Get()->Rate(
      chainmonitoring::tsb::GetName(chainmonitoring::tsb::PrefixToZant, {"AMQP"}), subtitle);
  if (rate != nullptr) rate->Increment();
}

}  // namespace qel::mssupport
