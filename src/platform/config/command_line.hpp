// The configuration loader's command line: one option, "config", with the path of the configuration file.
//
// The option is written with one or two leading dashes, its value following as the next argument or after
// "="; parsing stops at the first argument that is not an option (or after "--"). "h" and "help" ask for the
// usage text.
//
// Pure functions; callable from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace platform::config {

// The outcome when the process must end instead of loading: what to print on standard error and the status.
struct CommandLineExit {
  std::string message;
  int status;  // 0 after a request for help, 2 after a bad argument
};

// The configuration file path, or how to end the process. `args` holds the program name first, as main
// receives it; the default path is "/etc/zant/<service>.yml".
std::variant<std::string, CommandLineExit> ParseCommandLine(std::string_view service,
                                                            std::span<const std::string_view> args);

}  // namespace platform::config
