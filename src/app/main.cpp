// qel_kvor: forwards the Diagbox's diagnostic data to the on-board VX gateway and ashore over AMQP.
//
//   qel_kvor [-config PATH]                 runs the service
//   qel_kvor -check-config [-config PATH]   checks the configuration and the files it names, then exits
//   qel_kvor -status [-config PATH]         prints the running service's state (exit 0: both outputs healthy)
//   qel_kvor -version                       prints the version, then exits
#include <iostream>
#include <string_view>
#include <variant>
#include <vector>

#include "app/check_config.hpp"
#include "app/signals.hpp"
#include "app/startup.hpp"
#include "app/status_command.hpp"
#include "platform/config/command_line.hpp"
#include "platform/logging/log.hpp"
#include "platform/logging/output.hpp"
#include "service/outputs/names.hpp"

#ifndef QEL_VERSION
#error "QEL_VERSION is set by cmake/version.cmake"
#endif

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and no signal is lost.
  qel::app::SignalWatcher::BlockTerminationSignals();
  const std::vector<std::string_view> args(argv, argv + argc);
  auto command = platform::config::ParseServiceCommandLine(qel::outputs::kServiceName, args);
  if (auto* exit = std::get_if<platform::config::CommandLineExit>(&command)) {
    std::cerr << exit->message << std::flush;
    return exit->status;
  }
  const auto& parsed = std::get<platform::config::ServiceCommandLine>(command);
  if (parsed.version) {
    std::cout << QEL_VERSION << '\n' << std::flush;
    return 0;
  }
  if (parsed.check_config) {
    // Only problems reach standard error; the report goes to standard output.
    platform::logging::SetLoggerLevel(platform::logging::Level::kWarning);
    return qel::app::CheckConfiguration(parsed.config_path, std::cout);
  }
  if (parsed.status) {
    platform::logging::SetLoggerLevel(platform::logging::Level::kWarning);
    return qel::app::PrintServiceStatus(parsed.config_path, std::cout, std::cerr);
  }
  const int status = qel::app::Run(parsed.config_path, QEL_VERSION);
  // Releases the log files, which stops and joins their writers' threads.
  platform::logging::DetachOutputs();
  return status;
}
