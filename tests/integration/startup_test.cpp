// Start-up and shutdown of the real binary as the platform meets them: exit statuses and log lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

#include "service_test_fixture.hpp"

namespace {

// Everything but the logging section, which each test chooses.
constexpr std::string_view kClients = R"(
vx:
  host: 127.0.0.1
  port: 9
features:
  vx_client_disabled: true
service_endpoint:
  address: 127.0.0.1
  port: 0
amqp:
  url: amqp://127.0.0.1:1
)";

// Ends in a line feed, so that a test can append a further top-level section, as the chain
// monitoring test does.
const std::string kConfig = std::string(kClients) + "logging:\n  default_level: info\n  stdout_level: info\n";

using StartupTest = qel::testing::ServiceTest;

// The lower-case type replaces the fixture's KVOR and must be accepted all the same; the start
// line shows type and subtype in capitals, kvor5 as KVOR5.
TEST_F(StartupTest, RunsUntilSigtermAndShutsDown) {
  auto service = Start(kConfig, {{"ZANT_RSU_TSB_TYPE", "kvor"}});
  ASSERT_TRUE(service->WaitForStdout("msg=\"Started qel_kvor on RSU KVOR 1234 (KVOR5)\"\n"))
      << service->Stdout();
  // Sent before the start line, the signal could meet SIGTERM's default action, which kills the
  // process without a normal exit.
  service->Signal(SIGTERM);
  EXPECT_EQ(service->ExitCode(), 0);
  EXPECT_NE(service->Stdout().find("level=info msg=\"Shutting down\"\n"), std::string::npos)
      << service->Stdout();
}

TEST_F(StartupTest, SigintAlsoShutsDown) {
  auto service = Start(kConfig);
  ASSERT_TRUE(service->WaitForStdout("Started qel_kvor")) << service->Stdout();
  service->Signal(SIGINT);
  EXPECT_EQ(service->ExitCode(), 0);
  EXPECT_NE(service->Stdout().find("msg=\"Shutting down\""), std::string::npos);
}

TEST_F(StartupTest, RefusesOtherTrainTypes) {
  // KVORX has the right beginning but one letter too many, so a prefix match would not do. The
  // empty type is set but blank and ends with status 0, where MissingIdentityIsFatal expects 1 for
  // an unset variable.
  for (const std::string type : {"KVORX", "", "ICE"}) {
    auto service = Start(kConfig, {{"ZANT_RSU_TSB_TYPE", type}});
    EXPECT_EQ(service->ExitCode(), 0) << type;
    const std::string line = type.empty()
                                 ? "msg=\"This service is not available for traintype \"\n"
                                 : "msg=\"This service is not available for traintype " + type + "\"\n";
    EXPECT_NE(service->Stdout().find("level=info " + line), std::string::npos) << service->Stdout();
    EXPECT_EQ(service->Stdout().find("Started"), std::string::npos);
  }
}

TEST_F(StartupTest, MissingIdentityIsFatal) {
  auto no_type = Start(kConfig, {}, {"ZANT_RSU_TSB_TYPE"});
  EXPECT_EQ(no_type->ExitCode(), 1);
  EXPECT_NE(no_type->Stdout().find("level=fatal msg=\"No ZANT_RSU_TSB_TYPE defined\"\n"), std::string::npos)
      << no_type->Stdout();

  auto no_number = Start(kConfig, {}, {"ZANT_RSU_NR"});
  EXPECT_EQ(no_number->ExitCode(), 1);
  EXPECT_NE(no_number->Stdout().find("level=fatal msg=\"No ZANT_RSU_NR defined\"\n"), std::string::npos)
      << no_number->Stdout();
}

// Loading fails at three stages: finding the file, parsing it and decoding a value. The panic is
// expected on standard error, whereas EmptyConfigurationHasNoClients, whose file does load, looks
// for it on standard output.
TEST_F(StartupTest, ConfigurationFailuresPanic) {
  // With args given, the fixture writes no file and ignores the first argument; nothing has
  // created this path, so stat must fail.
  auto missing = Start("", {}, {}, {"-config", (dir_.Path() / "missing.yml").string()});
  EXPECT_NE(missing->ExitCode(), 0);
  EXPECT_NE(
      missing->Stderr().find("level=panic msg=\"Cannot load configuration\" error=\"stat " +
                             (dir_.Path() / "missing.yml").string() + ": no such file or directory\"\n"),
      std::string::npos)
      << missing->Stderr();

  // The bracket opens a YAML list that is never closed. The search ends at error= and leaves the
  // parser's wording open.
  auto malformed = Start("vx: [\n");
  EXPECT_NE(malformed->ExitCode(), 0);
  EXPECT_NE(malformed->Stderr().find("level=panic msg=\"Cannot load configuration\" error="),
            std::string::npos);

  // The variable replaces port 9 of the file with a word. The error is itself quoted in the log
  // line, so its inner quotes arrive with a backslash, which the literal below has to escape too.
  auto bad_port = Start(std::string(kConfig) + "\n", {{"QEL_KVOR_VX_PORT", "ten"}});
  EXPECT_NE(bad_port->ExitCode(), 0);
  EXPECT_NE(bad_port->Stderr().find("cannot decode 'vx.port': parsing \\\"ten\\\": invalid syntax"),
            std::string::npos)
      << bad_port->Stderr();
}

TEST_F(StartupTest, EmptyConfigurationHasNoClients) {
  auto service = Start("");
  EXPECT_NE(service->ExitCode(), 0);
  // An empty file loads, but neither client can be configured from it. The problems are joined
  // into one error, AMQP before VX, and the line feeds between them are logged as a backslash and
  // an n.
  EXPECT_NE(service->Stdout().find(
                "level=panic msg=\"Missing client or invalid client configuration\" "
                "error=\"cannot validate AMQP config: missing url parameter\\ncannot validate VX "
                "config: host cannot be empty\\nno clients enabled\"\n"),
            std::string::npos)
      << service->Stdout();
}

TEST_F(StartupTest, CommandLineHelpAndErrors) {
  auto help = Start("", {}, {}, {"-h"});
  EXPECT_EQ(help->ExitCode(), 0);
  EXPECT_NE(help->Stderr().find("path to the configuration file (default \"/etc/zant/qel_kvor.yml\")"),
            std::string::npos);

  auto unknown = Start("", {}, {}, {"-verbose"});
  EXPECT_EQ(unknown->ExitCode(), 2);
  EXPECT_NE(unknown->Stderr().find("flag provided but not defined: -verbose"), std::string::npos);
}

TEST_F(StartupTest, ReportsDisabledMeasurementsAndUnreadableToggles) {
  // A bare 0 without a unit is accepted as a duration and comes back in the log as 0s.
  auto service = Start(std::string(kConfig), {{"ZANT_RSU_KVOR_MEASUREMENTS_INTERVAL", "0"}});
  ASSERT_TRUE(service->WaitForStdout("Started qel_kvor")) << service->Stdout();
  service->Signal(SIGTERM);
  EXPECT_EQ(service->ExitCode(), 0);
  const std::string out = service->Stdout();
  EXPECT_NE(out.find("level=info msg=\"Measurements have been disabled by setting the interval to '0s'\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(
      out.find("level=warning msg=\"Failed to read or parse feature toggles configuration, assuming that "
               "feature toggles are enabled\" error=\"open : no such file or directory\"\n"),
      std::string::npos)
      << out;
}

TEST_F(StartupTest, WritesJsonLogFiles) {
  // The test does not create the logs directory, so the service has to do so before it can write
  // the file.
  const std::string log = (dir_.Path() / "logs" / "qel_kvor.log").string();
  const std::string config = std::string(kClients) +
                             "logging:\n  default_level: debug\n  stdout_level: error\n"
                             "  log_files:\n    - filename: " +
                             log + "\n";
  auto service = Start(config);
  ASSERT_TRUE(service->Started());
  // Standard output takes only errors; the file takes everything down to debug.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Declared outside the loop because the last reading is checked after it. If the deadline
  // passes, the loop just ends and the checks below fail with what was read.
  std::string contents;
  while (std::chrono::steady_clock::now() < deadline &&
         contents.find("Started qel_kvor") == std::string::npos) {
    // Each round reads the whole file afresh; while it does not exist yet, the stream yields
    // nothing and contents stays empty.
    std::ifstream file(log);
    contents.assign(std::istreambuf_iterator<char>(file), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  service->Signal(SIGTERM);
  EXPECT_EQ(service->ExitCode(), 0);
  EXPECT_NE(contents.find(",\"level\":\"info\",\"message\":\"Started qel_kvor on RSU KVOR 1234 (KVOR5)\"}\n"),
            std::string::npos)
      << contents;
  EXPECT_TRUE(contents.starts_with("{\"@timestamp\":\"")) << contents;
  EXPECT_EQ(service->Stdout().find("level=info"), std::string::npos) << service->Stdout();
}

TEST_F(StartupTest, WritesChainMonitoringSpoolFilesUntilShutdown) {
  const std::string spool = (dir_.Path() / "spool").string();
  std::filesystem::create_directories(spool);
  const std::string config = kConfig + "chainmonitoring:\n  service: qel_kvor\n  spool_directory: " + spool +
                             "\n  flush_interval: 10ms\n";
  auto service = Start(config);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         !(std::filesystem::exists(spool + "/qel_kvor.txt") &&
           std::filesystem::exists(spool + "/qel_kvor_stats.txt"))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream metrics(spool + "/qel_kvor.txt");
  // Nothing has been sent to the service, so the whole file must be the header line without a
  // metric. A file that never came would read as an empty string and fail here.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(metrics), {}), "<<<kz_generic_metrics>>>\n");
  service->Signal(SIGTERM);
  EXPECT_EQ(service->ExitCode(), 0);
  EXPECT_EQ(service->Stdout().find("Failed to start Chainmonitoring client"), std::string::npos);
}

// Without the chainmonitoring section the client's absence costs a warning, and the service still
// starts and ends with 0.
TEST_F(StartupTest, RunsWithoutChainMonitoringWhenItIsNotConfigured) {
  auto service = Start(kConfig);
  ASSERT_TRUE(service->WaitForStdout("Started qel_kvor")) << service->Stdout();
  service->Signal(SIGTERM);
  EXPECT_EQ(service->ExitCode(), 0);
  EXPECT_NE(
      service->Stdout().find(
          "level=warning msg=\"Failed to start Chainmonitoring client\" error=\"configuration not set\"\n"),
      std::string::npos)
      << service->Stdout();
}

}  // namespace
