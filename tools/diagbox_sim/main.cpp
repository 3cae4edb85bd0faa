// diagbox_sim: plays the Diagbox against a qel_kvor service. See HelpText (options.cpp) or --help.
#include <iostream>
#include <string_view>
#include <vector>

#include "diagbox_sim/cancellation.hpp"
#include "diagbox_sim/options.hpp"
#include "diagbox_sim/report.hpp"
#include "diagbox_sim/signal_watcher.hpp"
#include "diagbox_sim/simulator.hpp"

namespace {

// Also returned when the cancellation or the signal watcher cannot be set up.
constexpr int kExitFailedRequests = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  // Comes first because a thread inherits the signal mask of its creator: a block set later would
  // not reach threads already running.
  diagbox_sim::SignalWatcher::BlockTerminationSignals();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = diagbox_sim::ParseOptions(args);
  if (!options) {
    std::cerr << "diagbox_sim: " << options.error().Text() << "\n(see diagbox_sim --help)\n";
    return kExitUsage;
  }
  if (options->help) {
    std::cout << diagbox_sim::HelpText();
    return 0;
  }

  auto cancellation = diagbox_sim::Cancellation::Create();
  if (!cancellation) {
    std::cerr << "diagbox_sim: " << cancellation.error().Text() << '\n';
    return kExitFailedRequests;
  }
  auto signals = diagbox_sim::SignalWatcher::Start(**cancellation, std::cerr);
  if (!signals) {
    std::cerr << "diagbox_sim: " << signals.error().Text() << '\n';
    return kExitFailedRequests;
  }

  // With --json, standard output carries the report alone, so that another program can parse it.
  std::ostream& answers = options->json ? std::cerr : std::cout;
  auto report = diagbox_sim::RunSimulation(*options, **cancellation, answers);
  // Ends the watcher before the report is written and while the Cancellation it was given still
  // exists.
  signals->reset();
  if (!report) {
    std::cerr << "diagbox_sim: " << report.error().Text() << '\n';
    // An error here means there is no report at all; failed requests show in report->Ok() instead.
    return kExitUsage;
  }
  std::cout << (options->json ? diagbox_sim::FormatJson(*report) : diagbox_sim::FormatText(*report));
  std::cout.flush();
  return report->Ok() ? 0 : kExitFailedRequests;
}
