#include "service/outputs/amqp_rate.hpp"

#include "platform/chainmonitoring/registry.hpp"
#include "platform/chainmonitoring/tsb/tsb.hpp"

namespace qel::outputs {

namespace chainmonitoring = platform::chainmonitoring;

void CountToZantAmqp(std::string_view subtitle) {
  chainmonitoring::Rate* rate = chainmonitoring::Get()->Rate(
      chainmonitoring::tsb::GetName(chainmonitoring::tsb::kPrefixToZant, {"AMQP"}), subtitle);
  if (rate != nullptr) rate->Increment();
}

}  // namespace qel::outputs
