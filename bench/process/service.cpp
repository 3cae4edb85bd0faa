/*
 * Runs one instance of the service under test in a temporary directory of its own. The constructor
 * picks a port, writes the configuration and the data files it refers to, and starts the binary on
 * them, optionally through a launcher. WaitReady then polls that port over HTTP until the service
 * answers 200, ends, or runs out of time. Failures carry the end of the process's output, taken
 * from Diagnostics.
 */
#include "process/service.hpp"

#include <fmt/format.h>

#include <map>

#include "testing/http_client.hpp"

namespace qel::bench {

namespace {

// Master-data file names: "<created>_<name>_<effective>.<suffix>"; both dates long past.
constexpr char kEnumerationFile[] = "20230301_measurement_data_enumeration_file_v1.0_20230301.yaml";

// Yields the names DB_VAR_0 to DB_VAR_<variables - 1>. AmqpEnumeration generates the same names,
// so the two loops must change together.
std::string MeasurementEnumeration(int variables) {
  std::string text;
  for (int i = 0; i < variables; ++i) text += fmt::format("- DB_VAR_{}\n", i);
  return text;
}

std::string AmqpEnumeration(int variables) {
  std::string text =
      "version: 1.0.0\n"
      "header:\n"
      "  identifier: qel_measurements\n"
      "  rollingstock: kvor\n"
      "  version: 1\n"
      "fields:\n";
  for (int i = 0; i < variables; ++i) text += fmt::format("  - name: DB_VAR_{}\n    type: double\n", i);
  return text;
}

std::string Bool(bool value) { return value ? "true" : "false"; }

// Keeps the end of the text, where the last messages before a failure stand: 5,000 bytes become
// "..." and the final 2,000.
std::string Tail(const std::string& text) {
  constexpr std::size_t kKeep = 2000;
  return text.size() <= kKeep ? text : "..." + text.substr(text.size() - kKeep);
}

}  // namespace

// Members are initialised in the order the class declares them, so directory_ and port_ have to be
// declared before process_, whose arguments use both. WriteFiles runs while those arguments are
// evaluated, which puts the files in place before the process starts.
Service::Service(const std::string& binary, const ServiceOptions& options)
    : port_(testing::FreePort()),
      process_(CommandLine(binary, options, WriteFiles(directory_, options, port_)),
               {{"ZANT_RSU_NR", "1234"},
                {"ZANT_RSU_TSB_TYPE", options.train_type},
                {"ZANT_RSU_TSB_SUBTYPE", "KVOR5"},
                {"TMPDIR", directory_.Path().string()}},
               {}, directory_.Path()) {}

// The launcher's words come first and the service's own three follow, so an empty launcher starts
// the binary directly. OutageLauncher's script relies on this order: after dropping its own four
// arguments it takes the third one left as the configuration file.
std::vector<std::string> Service::CommandLine(const std::string& binary, const ServiceOptions& options,
                                              const std::string& config) {
  std::vector<std::string> argv = options.launcher;
  argv.insert(argv.end(), {binary, "-config", config});
  return argv;
}

// Returns what the write of the main configuration returns, which the constructor passes on as the
// -config argument.
std::string Service::WriteFiles(const testing::TempDir& directory, const ServiceOptions& options, int port) {
  const std::string root = directory.Path().string();
  directory.Write("spool/.keep", "");
  directory.Write("feature_toggles.yml", "features:\n  eventcontext: true\n  openevents: true\n");
  directory.Write("masterdata/.keep", "");
  // With no variables neither enumeration file is written, and the configuration must then not
  // name one; the same condition chooses enumeration_files below.
  if (options.variables > 0) {
    directory.Write(std::string("masterdata/") + kEnumerationFile, MeasurementEnumeration(options.variables));
    directory.Write("enumerations/measurements.yml", AmqpEnumeration(options.variables));
  }
  const std::string enumeration_files = options.variables > 0 ? "    - name: measurements.yml\n"
                                                                "      qel_type: measurements\n"
                                                                "      frequency: 1s\n"
                                                              : "";
  // The line "amqp:" must stay unindented, with nothing after it: OutageLauncher's script looks
  // for exactly that line and inserts its keys below it with two spaces. A missing gateway port or
  // AMQP URL sets the matching disabled flag to true, and a fallback address fills the key.
  // Without enumeration files, "files:" gets " []", since a bare key would be null in YAML instead
  // of an empty list.
  const std::string config = fmt::format(
      "logging:\n"
      "  default_level: info\n"
      "  stdout_level: error\n"
      "  log_files:\n"
      "    - filename: {root}/log/qel_kvor.log\n"
      "      level_filter: info\n"
      "      size_limit_in_mb: 5\n"
      "chainmonitoring:\n"
      "  service: qel_kvor\n"
      "  spool_directory: {root}/spool\n"
      "  flush_interval: 5s\n"
      "  aggregation_interval: 60s\n"
      "vx:\n"
      "  host: 127.0.0.1\n"
      "  port: {gateway_port}\n"
      "  timeout: 1s\n"
      "  circuit_breaker_timeout: 30s\n"
      "features:\n"
      "  toggles_config: {root}/feature_toggles.yml\n"
      "  openevents_toggle: openevents\n"
      "  eventcontext_toggle: eventcontext\n"
      "  vx_client_disabled: {vx_disabled}\n"
      "  amqp_client_disabled: {amqp_disabled}\n"
      "service_endpoint:\n"
      "  address: 127.0.0.1\n"
      "  port: {port}\n"
      "  prevent_config_updates: \"no\"\n"
      "master_data:\n"
      "  paths:\n"
      "    - {root}/masterdata\n"
      "intervals:\n"
      "  measurements: {interval}\n"
      "  event_contexts_per_measurements_interval: 0\n"
      "amqp:\n"
      "  url: {amqp_url}\n"
      "  authentication: ANONYMOUS\n"
      "enumerations:\n"
      "  base_directory: {root}/enumerations\n"
      "  files:{files_tail}\n{files}",
      fmt::arg("root", root), fmt::arg("gateway_port", options.gateway_port.value_or(9)),
      fmt::arg("vx_disabled", Bool(!options.gateway_port)),
      fmt::arg("amqp_disabled", Bool(!options.amqp_url)), fmt::arg("port", port),
      fmt::arg("interval", options.measurements_interval),
      fmt::arg("amqp_url", options.amqp_url.value_or("amqp://127.0.0.1:1")),
      fmt::arg("files_tail", enumeration_files.empty() ? " []" : ""), fmt::arg("files", enumeration_files));
  return directory.Write("qel_kvor.yml", config);
}

// The result counts from the spawn of the process, not from this call, so time spent before the
// call is included; the timeout, however, starts here.
platform::base::Result<Clock::duration> Service::WaitReady(Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::string request = "GET /readyz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  while (true) {
    if (testing::HttpExchange(port_, request).status == 200) return Clock::now() - process_.SpawnedAt();
    // Checked after the request, so even a timeout of zero polls once. Any status other than 200
    // just means another round.
    if (Clock::now() >= deadline)
      return platform::base::Fail("the service was not ready in time\n" + Diagnostics());
    // Waiting for the process's end is the pause between two polls: it ends the wait at once if the
    // service stops.
    if (process_.Wait(std::chrono::milliseconds(1))) {
      return platform::base::Fail("the service ended before it was ready\n" + Diagnostics());
    }
  }
}

// Each stream is cut separately, so a long standard output can't push standard error out of the
// message.
std::string Service::Diagnostics() const {
  return fmt::format("standard output:\n{}\nstandard error:\n{}", Tail(process_.Stdout()),
                     Tail(process_.Stderr()));
}

}  // namespace qel::bench
