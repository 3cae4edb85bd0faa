// The service under test: the real binary, started with a configuration of its own in a fresh temporary
// directory (configuration file, feature toggles, master data with the measurement enumeration, AMQP
// enumeration file, log file, chain-monitoring spool), serving on a free loopback port, with the identity
// of unit 1234 of a KVOR train. Its standard output and error stay in the directory for diagnosis.
//
// Owned by one thread of the benchmark; the destructor kills a service still running and removes the
// directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace qel::bench {

// The clock of the whole-process benchmarks, the one their child processes are timed with.
using Clock = testing::ChildProcess::Clock;
using Ended = testing::ChildProcess::Ended;

struct ServiceOptions {
  std::optional<std::int64_t> gateway_port{};  // the VX client talks to 127.0.0.1:<port>; off when empty
  std::optional<std::string> amqp_url{};       // the AMQP client connects here; off when empty
  std::string measurements_interval = "1s";    // duration text; "0" switches the measurement path off
  // The measurement enumeration and the AMQP measurement enumeration file list DB_VAR_0 ... DB_VAR_<n-1>,
  // the names the Diagbox simulator and the intake benchmark send.
  int variables = 0;
  // Any other train type makes the binary stop right after loading its configuration and setting up
  // logging: the floor of a start of this binary.
  std::string train_type = "KVOR";
  // A program with its arguments that starts the binary, e.g. a launcher that measures it; none if empty.
  std::vector<std::string> launcher{};
};

class Service {
 public:
  // Writes the files and starts `binary` (through the launcher when there is one); Started() tells whether
  // the spawn worked.
  Service(const std::string& binary, const ServiceOptions& options);

  bool Started() const { return process_.Started(); }
  int Port() const { return port_; }
  testing::ChildProcess& Process() { return process_; }

  // Polls GET /readyz about every millisecond until it answers 200, and returns the time from the spawn
  // to that answer. Fails when the process ends or `timeout` passes first; the error ends with
  // Diagnostics().
  platform::base::Result<Clock::duration> WaitReady(Clock::duration timeout);

  // SIGTERM, then the end of the process; nullopt when it had to be killed.
  std::optional<Ended> Stop() { return process_.Stop(std::chrono::seconds(20)); }

  // The end of the service's standard output and error, for error messages.
  std::string Diagnostics() const;

 private:
  static std::string WriteFiles(const testing::TempDir& directory, const ServiceOptions& options, int port);
  static std::vector<std::string> CommandLine(const std::string& binary, const ServiceOptions& options,
                                              const std::string& config);

  testing::TempDir directory_;
  int port_;
  testing::ChildProcess process_;
};

}  // namespace qel::bench
