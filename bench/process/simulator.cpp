/*
 * Runs an external load generator against a local port and turns its JSON report into one number.
 * The constructor builds the argument list and starts the child; Finish then waits for it, checks
 * exit code and report, and picks out the line count of one endpoint. Finish relies on --json,
 * since it parses standard output as a single document.
 */
#include "process/simulator.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace qel::bench {

namespace {

std::vector<std::string> Arguments(const std::string& binary, int port, const Load& load) {
  std::vector<std::string> args = {binary,
                                   "--target",
                                   fmt::format("127.0.0.1:{}", port),
                                   "--duration",
                                   fmt::format("{}s", load.seconds),
                                   "--variables",
                                   std::to_string(load.variables),
                                   "--variable-rate",
                                   fmt::format("{}", load.variable_rate)};
  if (load.events_rate) {
    args.push_back("--events-rate");
    args.push_back(fmt::format("{}", *load.events_rate));
  }
  args.push_back("--quiet");
  args.push_back("--json");
  return args;
}

}  // namespace

Simulator::Simulator(const std::string& binary, int port, const Load& load,
                     const std::filesystem::path& output_dir)
    : process_(Arguments(binary, port, load), {}, {}, output_dir) {}

platform::base::Result<std::uint64_t> Simulator::Finish(testing::ChildProcess::Clock::duration timeout) {
  const std::optional<testing::ChildProcess::Ended> ended = process_.Wait(timeout);
  if (!ended) return platform::base::Fail("the Diagbox simulator did not end in time");
  // With exceptions off, broken JSON yields a discarded value, which the next check turns into a
  // failure that quotes both outputs. That test must come before value(), which throws on anything
  // but an object.
  const nlohmann::json report = nlohmann::json::parse(process_.Stdout(), nullptr, false);
  if (!ended->ExitedWith(0) || report.is_discarded() || !report.value("ok", false)) {
    return platform::base::Fail(fmt::format("the Diagbox simulator reports a failure:\n{}\n{}",
                                            process_.Stdout(), process_.Stderr()));
  }
  for (const nlohmann::json& endpoint : report["endpoints"]) {
    if (endpoint.value("path", "") == "/variables/stream") return endpoint.value("lines", std::uint64_t{0});
  }
  // A report without that endpoint counts as nothing sent, not as a failure.
  return std::uint64_t{0};
}

}  // namespace qel::bench
