// The configuration loader's command line: the option "config" with the path of the configuration file
// and, for a service's entry point, the switches "check-config", "status" and "version".
//
// Options are written with one or two leading dashes, a value following as the next argument or after
// "="; parsing stops at the first argument that is not an option (or after "--"). "h" and "help" ask for the
// usage text. A switch takes no following argument; "-version=false" and the like are accepted in the
// forms of a boolean.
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
// receives it; the default path is "/etc/zant/<service>.yml". Knows the option "config" only.
std::variant<std::string, CommandLineExit> ParseCommandLine(std::string_view service,
                                                            std::span<const std::string_view> args);

// What a service's entry point is asked to do.
struct ServiceCommandLine {
  std::string config_path;    // "/etc/zant/<service>.yml" unless -config names another
  bool check_config = false;  // -check-config: check the configuration and its files, then exit
  bool status = false;        // -status: print the state of the running service, then exit
  bool version = false;       // -version: print the version, then exit
};

// As ParseCommandLine, and also knows the switches "check-config", "status" and "version", which the usage
// text lists after "config".
std::variant<ServiceCommandLine, CommandLineExit> ParseServiceCommandLine(
    std::string_view service, std::span<const std::string_view> args);

}  // namespace platform::config
