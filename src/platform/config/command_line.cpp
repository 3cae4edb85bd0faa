/*
 * Turns a program's arguments into a configuration path and switch settings, or into a message and
 * exit status. Both public functions run the same Parse loop and differ in the switch table they
 * hand it, an empty one or kServiceSwitches. Parse starts from the defaults, overwrites them from
 * left to right and returns at the first error or help request; printing and exiting are left to
 * the caller.
 */
#include "platform/config/command_line.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace platform::config {
namespace {

// A switch of the service command line: its name, its line in the usage text and where it is stored.
struct Switch {
  std::string_view name;
  std::string_view usage;
  // A pointer to member lets Parse set the right flag without a branch per switch, so a new switch
  // needs only a field and a table row.
  bool ServiceCommandLine::*field;
};

// The usage text lists the switches in this order.
constexpr std::array<Switch, 3> kServiceSwitches = {{
    {"check-config", "check the configuration and the files it names, print a report and exit",
     &ServiceCommandLine::check_config},
    {"status", "print the state of the running service and exit (0: both outputs healthy, 1: not)",
     &ServiceCommandLine::status},
    {"version", "print the version and exit", &ServiceCommandLine::version},
}};

std::string Usage(std::string_view program, std::string_view default_path, std::span<const Switch> switches) {
  std::string usage = fmt::format(
      "Usage of {}:\n"
      "  -config string\n"
      "    \tpath to the configuration file (default \"{}\")\n",
      program, default_path);
  for (const Switch& option : switches) usage += fmt::format("  -{}\n    \t{}\n", option.name, option.usage);
  return usage;
}

// The boolean forms a switch's "=value" accepts.
std::optional<bool> ParseSwitchValue(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

std::variant<ServiceCommandLine, CommandLineExit> Parse(std::string_view service,
                                                        std::span<const std::string_view> args,
                                                        std::span<const Switch> switches) {
  const std::string default_path = fmt::format("/etc/zant/{}.yml", service);
  // An empty argument list still works: the service name stands in for the program, and the loop
  // from index 1 does not run.
  const std::string_view program = args.empty() ? service : args.front();
  auto fail = [&](std::string reason) {
    return CommandLineExit{fmt::format("{}\n{}", reason, Usage(program, default_path, switches)), 2};
  };

  ServiceCommandLine parsed{.config_path = default_path};
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is no option ends the options
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(fmt::format("bad flag syntax: {}", arg));

    // Stays empty when there is no "=", which keeps "-config=" (an empty path) apart from
    // "-config" (the path is the next argument).
    std::optional<std::string_view> value;
    // Only the first "=" separates, so "-config=/a=b.yml" gives the path "/a=b.yml".
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == "h" || name == "help") return CommandLineExit{Usage(program, default_path, switches), 0};
    if (name == "config") {
      if (!value) {
        if (i + 1 >= args.size()) return fail(fmt::format("flag needs an argument: -{}", name));
        // The next argument is taken whatever it looks like, even with a leading dash, and
        // advancing i keeps it from being read as an option.
        value = args[++i];
      }
      parsed.config_path = std::string(*value);
      continue;
    }
    const Switch* option = nullptr;
    for (const Switch& candidate : switches) {
      if (candidate.name == name) option = &candidate;
    }
    if (option == nullptr) return fail(fmt::format("flag provided but not defined: -{}", name));
    const std::optional<bool> on = value ? ParseSwitchValue(*value) : true;
    if (!on) return fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name));
    // A repeated switch overwrites the earlier setting, so the last one wins.
    parsed.*(option->field) = *on;
  }
  return parsed;
}

}  // namespace

std::variant<std::string, CommandLineExit> ParseCommandLine(std::string_view service,
                                                            std::span<const std::string_view> args) {
  // With no switches in the table, "-version" is reported as not defined, and the usage text shows
  // "config" alone.
  auto parsed = Parse(service, args, {});
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) return std::move(*exit);
  return std::move(std::get<ServiceCommandLine>(parsed).config_path);
}

std::variant<ServiceCommandLine, CommandLineExit> ParseServiceCommandLine(
    std::string_view service, std::span<const std::string_view> args) {
  return Parse(service, args, kServiceSwitches);
}

}  // namespace platform::config
