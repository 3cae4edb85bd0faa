// The rule that every sender of the service follows for its two outputs, the VX gateway's queue and AMQP
// ashore. One document (an event, a snapshot, a measurement cycle) is offered to each output that exists,
// in the sender's order, each output once; every attempt is logged, and an output that says so is counted
// under "ToZANT_AMQP"; and the sender's sequence number, which both outputs of the document carry, advances
// by 1 when at least one output took the document.
//
// What differs between the senders (which outputs exist, their order, the lines logged and at which level,
// the rates counted) is given as parameters; what to send is the sender's own function.
//
// Stateless; called on the sending thread, which it blocks while an output blocks.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/logging/log.hpp"

namespace qel::outputs {

// What is logged and counted about one attempt on an output.
struct OutputReport {
  // Logged with the error attached when the attempt failed, at `failure_level` (error, warning or debug).
  platform::logging::Level failure_level = platform::logging::Level::kError;
  std::string_view failure{};
  // Makes the trace line logged when the output took the document; called only when trace lines are
  // written. Null: nothing is logged.
  std::function<std::string()> taken{};
  // The rates under "ToZANT_AMQP" that a taken or a failed attempt adds 1 to; empty: not counted.
  std::string_view taken_rate{};
  std::string_view failure_rate{};
};

// Logs, then counts in `registry`, the outcome of one attempt; true when the output took the document.
bool ReportOutput(platform::chainmonitoring::ChainMonitoring& registry,
                  const platform::base::Result<void>& outcome, const OutputReport& report);

// One of a sender's two outputs.
struct Output {
  // False for an output that is absent (disabled, or not used for this document): it is skipped.
  bool present = false;
  // Offers the document; success means that the output took it.
  std::function<platform::base::Result<void>()> send{};
  OutputReport report{};
  // Optional. When the output before this one has taken the document already, so that its number is used
  // whatever happens here, this is called instead of `send`: it hands the document on to be sent later by
  // someone who reports that attempt with ReportOutput. The hand-over itself is neither logged nor counted.
  std::function<void()> hand_on{};
};

// Offers one document to `first`, then to `second`, reporting each attempt (counted in `registry`). True
// when at least one output took it: the sender then advances its sequence number by 1.
[[nodiscard]] bool SendOnBoth(platform::chainmonitoring::ChainMonitoring& registry, const Output& first,
                              const Output& second);

}  // namespace qel::outputs
