// Check-name prefixes: the direction part with which chain-monitoring titles begin ("FromRS_Diagbox",
// "ToZANT_AMQP", "ToZANT_VX").
//
// Constants and pure functions; callable from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform::chainmonitoring::tsb {

enum class Prefix : int {
  kPrefixFromRs = 0,    // data received from the rolling stock's devices
  kPrefixToRs = 1,      // data sent to the rolling stock's devices
  kPrefixFromZant = 2,  // data received from shore
  kPrefixToZant = 3,    // data sent towards shore
};
using enum Prefix;

// "FromRS", "ToRS", "FromZANT", "ToZANT".
std::string_view String(Prefix prefix);

// The prefix text and each name, joined with "_": GetName(kPrefixFromRs, {"Diagbox"}) is "FromRS_Diagbox".
std::string GetName(Prefix prefix, std::initializer_list<std::string_view> names);

}  // namespace platform::chainmonitoring::tsb
