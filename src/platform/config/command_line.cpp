#include "platform/config/command_line.hpp"

#include <fmt/format.h>

#include <optional>

namespace platform::config {
namespace {

std::string Usage(std::string_view program, std::string_view default_path) {
  return fmt::format(
      "Usage of {}:\n"
      "  -config string\n"
      "    \tpath to the configuration file (default \"{}\")\n",
      program, default_path);
}

}  // namespace

std::variant<std::string, CommandLineExit> ParseCommandLine(std::string_view service,
                                                            std::span<const std::string_view> args) {
  const std::string default_path = fmt::format("/etc/zant/{}.yml", service);
  const std::string_view program = args.empty() ? service : args.front();
  auto fail = [&](std::string reason) {
    return CommandLineExit{fmt::format("{}\n{}", reason, Usage(program, default_path)), 2};
  };

  std::string path = default_path;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is no option ends the options
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(fmt::format("bad flag syntax: {}", arg));

    std::optional<std::string_view> value;
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == "h" || name == "help") return CommandLineExit{Usage(program, default_path), 0};
    if (name != "config") return fail(fmt::format("flag provided but not defined: -{}", name));
    if (!value) {
      if (i + 1 >= args.size()) return fail(fmt::format("flag needs an argument: -{}", name));
      value = args[++i];
    }
    path = std::string(*value);
  }
  return path;
}

}  // namespace platform::config
