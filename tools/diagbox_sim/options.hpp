// The simulator's command line: what to send, where, for how long, and how to report. HelpText is the
// documentation an operator reads with --help.
//
// Pure functions; callable from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/duration.hpp"
#include "platform/base/error.hpp"

namespace diagbox_sim {

struct Options {
  std::string target = "127.0.0.1:8080";
  std::optional<platform::base::Duration> duration;  // none: until interrupted
  platform::base::Duration timeout = std::chrono::seconds(30);

  int variables = 100;
  std::optional<double> variable_rate;  // lines per second, 0 = as fast as possible; none: no stream
  std::optional<double> events_rate;    // events per second, as above
  bool event_context = false;

  std::optional<platform::base::Duration> counters_every;
  std::optional<platform::base::Duration> open_events_every;
  std::vector<std::string> configuration_requests;

  std::optional<std::string> replay;
  bool as_fast_as_possible = false;

  bool quiet = false;
  bool json = false;
  bool help = false;
};

// Options as "--name value" or "--name=value"; `args` without the program name. Errors name the option:
// `unknown option "<arg>"`, "--<name> needs a value", "--<name>: <reason>", and the rules of combination
// (see HelpText).
platform::base::Result<Options> ParseOptions(std::span<const std::string_view> args);

// The usage text printed by --help.
std::string_view HelpText();

}  // namespace diagbox_sim
