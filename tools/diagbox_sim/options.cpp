/*
 * Turns the command line into an Options value or the first error found. ParseOptions walks the
 * arguments once and looks each name up in two tables: FlagOptions leads to a bool member,
 * ValueOptions to a setter that stores the value, parsing it first where it has a form to check.
 * It also records the names given, because CheckCombination must tell an option that was typed
 * from one left at its default. That check runs after the loop, so the order of options does not
 * matter to it.
 */
#include "diagbox_sim/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "platform/base/parse.hpp"
#include "platform/base/quote.hpp"

namespace diagbox_sim {

namespace base = platform::base;

namespace {

// Nothing derives this text from the option tables: a new option, default or limit has to be
// entered here by hand as well.
constexpr std::string_view kHelp = R"(Usage: diagbox_sim [options]

Plays the Diagbox against a qel_kvor service: streams variables and events at a chosen rate, posts counter
and open-event snapshots and configuration requests, or replays a recorded session. It prints every answer
as it comes and, at the end, a report per endpoint: requests, items and lines sent, answer statuses, bytes,
elapsed time and achieved rate.

Target and run:
  --target HOST:PORT        the service (default 127.0.0.1:8080; "[::1]:8080" and "http://..." work too)
  --duration D              how long to send, as duration text (10s, 1m30s); default: until Ctrl-C
  --timeout D               limit for connecting and for waiting for an answer (default 30s)

Streams (each one long-lived POST with a chunked body):
  --variable-rate R         variable lines per second on /variables/stream: "500/s" or "500";
                            0 sends as fast as the service reads (load test)
  --variables N             number of distinct variables DB_VAR_0 ... taken in turn (default 100)
  --events-rate R           events per second on /events/stream, as above; events open and close in
                            turn, with increasing sequence numbers from 1
  --event-context           follow each opening event with 3 context lines

Snapshots and requests:
  --counters-every D        POST /counters/snapshot (the simulator's own counters) every D, first at once
  --open-events-every D     POST /events/snapshot (the simulated open events) every D, first at once
  --configuration LINE      POST /configuration with LINE: type,current version,last status,software
                            version, e.g. environment,3.1,OK,2.0; may be given several times; sent at start

Replay:
  --replay FILE             replay a session file instead of generating traffic (format below)
  --as-fast-as-possible     do not wait for the entries' offsets

Output:
  --quiet                   print only the report
  --json                    print the report as JSON on standard output; answers go to standard error
  --help                    print this text

A stream with a rate above 0 and a duration sends exactly the items due in that time (rate x duration),
paced by a steady clock without drift; snapshots are posted at 0, D, 2D ... before the duration ends.
The first Ctrl-C (SIGINT) or SIGTERM ends the streams gracefully and prints the report; a second one
cuts the open connections.

Session file: one entry per line, "<offset> <kind>" or "<offset> <kind> <line>". The offset is the time
since the start of the replay as duration text (0s, 250ms, 1m2.5s) and never decreases. Kinds:
  variable <line>           a line on the variable stream
  event <line>              an event line on the event stream
  context <line>            an event-context line on the event stream
  end-event                 the blank line that ends an event
  configuration <line>      a configuration request
  counters                  a counter snapshot: its body is the following lines, up to a line "."
  open-events               an open-event snapshot, body as for counters
Blank lines and lines starting with "#" are skipped outside snapshot bodies. Example:
  0s event E1,1700000000000,,52.1,5.1,x,80.5,1
  0s context DB_VAR_1,12.5,1700000000000
  0s end-event
  500ms variable DB_VAR_1,12.6,1700000000500
  1s counters
  a,1,x
  .

Exit status: 0 when every request got a 2xx answer, 1 when one did not (or got no answer), 2 for a
usage error.
)";

// Takes "500/s" and "500" alike, both as 500. Zero is valid: it asks for sending as fast as the
// service reads.
base::Result<double> ParseRate(std::string_view text) {
  std::string_view number = text;
  if (number.ends_with("/s")) number.remove_suffix(2);
  auto rate = base::ParseFloat64(number);
  if (!rate) return base::Fail(rate.error());
  // NaN compares false with 0, so the second test alone would let it pass as a rate.
  if (!std::isfinite(*rate) || *rate < 0) {
    return base::Fail(base::Error("rate must be 0 or more per second: " + base::Quote(text)));
  }
  return *rate;
}

base::Result<base::Duration> ParsePositiveDuration(std::string_view text) {
  auto duration = base::ParseDuration(text);
  if (!duration) return base::Fail(duration.error());
  // Zero is refused too: a run of no length would send nothing, and an interval of 0 would never
  // reach a later due time.
  if (*duration <= base::Duration::zero()) {
    return base::Fail(base::Error("duration must be above 0: " + base::Quote(text)));
  }
  return *duration;
}

base::Result<int> ParseVariableCount(std::string_view text) {
  auto count = base::ParseDecimalInt(text);
  if (!count) return base::Fail(count.error());
  // Checked before the cast, so a number too large for int is refused and not silently changed.
  if (*count < 1 || *count > 1'000'000) return base::Fail(base::Error("must be 1 to 1000000"));
  return static_cast<int>(*count);
}

using Setter = std::function<base::Result<void>(Options&, std::string_view)>;

// Builds a setter from a member pointer and a parser. T is deduced from the member, so one
// template serves members of different types as long as the parsed value can be assigned to them.
// When parsing fails, the member keeps its earlier value.
template <class T, class Parse>
Setter Into(T Options::*member, Parse parse) {
  return [member, parse](Options& options, std::string_view text) -> base::Result<void> {
    auto value = parse(text);
    if (!value) return base::Fail(value.error());
    options.*member = *value;
    return {};
  };
}

// Hands out one static map, so the separate find and end calls in ParseOptions give iterators of
// the same container, which is what makes them comparable.
const std::map<std::string_view, Setter>& ValueOptions() {
  static const std::map<std::string_view, Setter> kOptions = {
      {"target",
       [](Options& o, std::string_view v) -> base::Result<void> {
         // Stored as typed: the form of the target is not checked during option parsing.
         o.target = std::string(v);
         return {};
       }},
      {"duration", Into(&Options::duration, ParsePositiveDuration)},
      {"timeout", Into(&Options::timeout, ParsePositiveDuration)},
      {"variables", Into(&Options::variables, ParseVariableCount)},
      {"variable-rate", Into(&Options::variable_rate, ParseRate)},
      {"events-rate", Into(&Options::events_rate, ParseRate)},
      {"counters-every", Into(&Options::counters_every, ParsePositiveDuration)},
      {"open-events-every", Into(&Options::open_events_every, ParsePositiveDuration)},
      {"configuration",
       [](Options& o, std::string_view v) -> base::Result<void> {
         // Appends, so repeated options add requests in the order given; for the other value
         // options the last one given wins.
         o.configuration_requests.emplace_back(v);
         return {};
       }},
      {"replay",
       [](Options& o, std::string_view v) -> base::Result<void> {
         o.replay = std::string(v);
         return {};
       }},
  };
  return kOptions;
}

// A flag needs no setter: the member pointer is enough, as giving the flag can only set it to
// true.
const std::map<std::string_view, bool Options::*>& FlagOptions() {
  static const std::map<std::string_view, bool Options::*> kFlags = {
      {"event-context", &Options::event_context},
      {"as-fast-as-possible", &Options::as_fast_as_possible},
      {"quiet", &Options::quiet},
      {"json", &Options::json},
      {"help", &Options::help},
  };
  return kFlags;
}

// The rules of combination, checked once every option is read.
base::Result<void> CheckCombination(const Options& options, const std::vector<std::string_view>& given) {
  auto was_given = [&given](std::string_view name) {
    return std::find(given.begin(), given.end(), name) != given.end();
  };
  if (options.replay) {
    // Goes by the names typed, not the values, so even an option set to its default is refused.
    // That leaves --target, --timeout, --as-fast-as-possible, --quiet and --json to go with
    // --replay.
    for (std::string_view name : {"duration", "variables", "variable-rate", "events-rate", "event-context",
                                  "counters-every", "open-events-every", "configuration"}) {
      if (was_given(name))
        return base::Fail(base::Errorf("--replay replaces generated traffic: drop --{}", name));
    }
    return {};
  }
  if (options.as_fast_as_possible) return base::Fail(base::Error("--as-fast-as-possible needs --replay"));
  // The count has a default, so its value cannot show whether the option was typed; the list of
  // names can.
  if (was_given("variables") && !options.variable_rate) {
    return base::Fail(base::Error("--variables needs --variable-rate"));
  }
  if (options.event_context && !options.events_rate) {
    return base::Fail(base::Error("--event-context needs --events-rate"));
  }
  // --duration, --target and the like do not count here, since none of them causes a request by
  // itself.
  if (!options.variable_rate && !options.events_rate && !options.counters_every &&
      !options.open_events_every && options.configuration_requests.empty()) {
    return base::Fail(base::Error(
        "nothing to send: give --variable-rate, --events-rate, --counters-every, --open-events-every, "
        "--configuration or --replay (see --help)"));
  }
  return {};
}

}  // namespace

base::Result<Options> ParseOptions(std::span<const std::string_view> args) {
  Options options;
  // Names without dashes or value, as CheckCombination compares them. They are views into the
  // caller's arguments, which must stay alive during the call.
  std::vector<std::string_view> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("--")) return base::Fail(base::Error("unknown option " + base::Quote(arg)));
    std::string_view name = arg.substr(2);
    std::optional<std::string_view> value;
    // Splits at the first "=", so "--configuration=a=b" has the value "a=b". "--target=" has an
    // empty value, which still counts as given and does not take the next argument.
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (auto flag = FlagOptions().find(name); flag != FlagOptions().end()) {
      if (value) return base::Fail(base::Errorf("--{} takes no value", name));
      options.*(flag->second) = true;
      given.push_back(name);
      continue;
    }
    auto setter = ValueOptions().find(name);
    if (setter == ValueOptions().end()) return base::Fail(base::Error("unknown option " + base::Quote(arg)));
    if (!value) {
      if (i + 1 == args.size()) return base::Fail(base::Errorf("--{} needs a value", name));
      // Takes the next argument as it stands and steps over it, even if it starts with a dash: in
      // "--variable-rate -1" the "-1" goes to ParseRate and is not read as an option.
      value = args[++i];
    }
    if (auto set = setter->second(options, *value); !set) {
      // The parsers see only the text, so the option's name is added here for the user.
      return base::Fail(set.error().Wrap(fmt::format("--{}", name)));
    }
    given.push_back(name);
  }
  // Skips only the rules of combination, so "--help" alone is not refused for having nothing to
  // send. An unknown option or a bad value anywhere in the arguments has already returned an
  // error.
  if (options.help) return options;
  if (auto checked = CheckCombination(options, given); !checked) return base::Fail(checked.error());
  return options;
}

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view HelpText() { return kHelp; }

}  // namespace diagbox_sim
