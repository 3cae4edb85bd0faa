// DiagboxRate: one chain-monitoring rate under the title "FromRS_Diagbox", looked up once when a stream
// opens and counted for every line. It shares ownership of the registry it came from, so the rate stays
// valid for as long as the stream reads; a rate the registry refused counts nothing.
//
// Owned by the thread that reads one stream.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/chainmonitoring/registry.hpp"
#include "platform/chainmonitoring/tsb/tsb.hpp"

namespace qel::streams {

class DiagboxRate {
 public:
  DiagboxRate(std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry, std::string_view subtitle)
      : registry_(std::move(registry)),
        rate_(registry_->Rate(platform::chainmonitoring::tsb::GetName(
                                  platform::chainmonitoring::tsb::kPrefixFromRs, {"Diagbox"}),
                              subtitle)) {}

  void Increment() const {
    if (rate_ != nullptr) rate_->Increment();
  }

 private:
  std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry_;
  platform::chainmonitoring::Rate* rate_;
};

}  // namespace qel::streams
