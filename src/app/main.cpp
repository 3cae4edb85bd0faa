// qel_kvor: forwards the Diagbox's diagnostic data to the on-board VX gateway and ashore over AMQP.
#include <string_view>
#include <vector>

#include "app/signals.hpp"
#include "app/startup.hpp"
#include "platform/logging/output.hpp"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and no signal is lost.
  qel::app::SignalWatcher::BlockTerminationSignals();
  const std::vector<std::string_view> args(argv, argv + argc);
  const int status = qel::app::Run(args);
  // Releases the log files, which stops and joins their writers' threads.
  platform::logging::DetachOutputs();
  return status;
}
