/*
 * Runs CheckConfiguration against a real directory tree and compares its report line by line with
 * the text expected. An Installation builds the tree, Config produces YAML whose paths point into
 * it, and Check writes that YAML, runs the check and splits the report into lines. One test pins
 * the whole report of an unchanged installation; the other walks a table in which each case alters
 * the tree or the YAML before the check runs. The fixture settles the process-wide inputs, the
 * environment and the log level, before either test body starts.
 */
#include "app/check_config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/logging/output.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace qel::app {
namespace {

namespace fs = std::filesystem;

// A service set up in a temporary directory the way an installation lays it out: the example enumeration
// files and master data of deploy/, a toggle file, the spool and log directories, and a configuration
// naming them all. Each case of the tests changes one thing.
class Installation {
 public:
  // QEL_SOURCE_DIR must name the source tree, since the path is built straight from getenv.
  // fs::copy runs without the recursive option, so it takes the files directly inside each
  // directory and leaves out subdirectories. It throws when the source is absent, which ends the
  // test before any check runs.
  Installation() {
    const fs::path deploy = fs::path(std::getenv("QEL_SOURCE_DIR")) / "deploy";
    fs::copy(deploy / "enumerations", Root() / "enumerations");
    fs::copy(deploy / "masterdata", Root() / "masterdata");
    fs::create_directories(Root() / "spool");
    fs::create_directories(Root() / "log");
    dir_.Write("toggles.yml", "features:\n  openevents: true\n");
  }

  const fs::path& Root() const { return dir_.Path(); }
  std::string At(std::string_view name) const { return (Root() / name).string(); }
  std::string Write(std::string_view name, std::string_view contents) const {
    return dir_.Write(name, contents);
  }

  // The configuration, with the AMQP address and the master-data path replaceable.
  std::string Config(std::string amqp_url = "amqp://127.0.0.1:5672", std::string master_data = {}) const {
    // A default argument cannot call a member function, so the empty string stands for this
    // installation's own master-data directory.
    if (master_data.empty()) master_data = At("masterdata");
    // {0} is the root, {1} the AMQP address and {2} the master-data path. Arguments go in
    // verbatim, without YAML escaping, and braces inside them are not read as placeholders. The
    // text ends with a newline, so a case can append another top-level key to it.
    return fmt::format(R"(logging:
  default_level: info
  log_files:
    - filename: {0}/log/qel_kvor.log
chainmonitoring:
  service: qel_kvor
  spool_directory: {0}/spool
vx:
  host: 127.0.0.1
  port: 8081
features:
  toggles_config: {0}/toggles.yml
  vx_client_disabled: true
service_endpoint:
  address: 127.0.0.1
  port: 8080
master_data:
  paths:
    - {2}
intervals:
  measurements: 10s
amqp:
  url: "{1}"
enumerations:
  base_directory: {0}/enumerations
  files:
    - name: qel_kvor_measurements.yml
      qel_type: measurements
    - name: qel_kvor_counters.yml
      qel_type: counters
)",
                       Root().string(), amqp_url, master_data);
  }

  // What one run gave: the return value, and the report split at its newlines, which the lines no
  // longer contain.
  struct Outcome {
    int status;
    std::vector<std::string> lines;
  };

  // Writes `config_text` as the configuration file and checks it.
  Outcome Check(const std::string& config_text) const {
    // The expected "configuration" lines contain this file name, so the two must change together.
    const std::string path = dir_.Write("qel_kvor.yml", config_text);
    std::ostringstream out;
    const int status = CheckConfiguration(path, out);
    Outcome outcome{status, {}};
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) outcome.lines.push_back(line);
    return outcome;
  }

 private:
  qel::testing::TempDir dir_;
};

class CheckConfigTest : public ::testing::Test {
 protected:
  // The check reads the environment as start-up does; none of the test runner's overrides apply.
  // As qel_kvor -check-config, only problems are logged.
  void SetUp() override {
    // The level belongs to the process and not to the fixture, hence the reset in TearDown.
    platform::logging::SetLoggerLevel(platform::logging::Level::kWarning);
    env_.Unset("QEL_KVOR_AMQP_URL")
        .Unset("ZANT_RSU_KVOR_AMQP_CLIENT_DISABLED")
        .Unset("ZANT_RSU_KVOR_MEASUREMENTS_INTERVAL");
  }

  void TearDown() override { platform::logging::ResetLogger(); }

  // A member and not a local of SetUp, so that it lives through the test body; gtest builds a new
  // fixture for each test.
  qel::testing::ScopedEnv env_;
};

TEST_F(CheckConfigTest, AGoodConfigurationPassesWithWhatItFound) {
  const Installation installation;
  const Installation::Outcome outcome = installation.Check(installation.Config());
  const std::string r = installation.Root().string();
  // Compared as a whole, so order, count and wording all matter, and a change to the files under
  // deploy/ can require a change here. A master-data line names the type without its dates:
  // 20240101_envConfig_kvor_qel_5_car_20240101.xml is reported as envConfig_kvor_qel_5_car.xml.
  const std::vector<std::string> expected = {
      "configuration " + r + "/qel_kvor.yml: ok",
      "clients: ok (AMQP enabled, VX disabled)",
      "feature toggles " + r + "/toggles.yml: ok",
      "enumeration file " + r + "/enumerations/qel_kvor_measurements.yml: ok (measurements)",
      "enumeration file " + r + "/enumerations/qel_kvor_counters.yml: ok (counters)",
      "master-data directory " + r + "/masterdata: ok (4 files)",
      "master data envConfig_kvor_qel_5_car.xml: ok (" + r +
          "/masterdata/20240101_envConfig_kvor_qel_5_car_20240101.xml)",
      "master data eventMetadataConfig_kvor_qel_5_car.xml: ok (" + r +
          "/masterdata/20240101_eventMetadataConfig_kvor_qel_5_car_20240101.xml)",
      "master data httpClientInterfaceConfig_kvor_qel_5_car.xml: ok (" + r +
          "/masterdata/20240101_httpClientInterfaceConfig_kvor_qel_5_car_20240101.xml)",
      "master data measurement_data_enumeration_file_v1.0.yaml: ok (" + r +
          "/masterdata/20240101_measurement_data_enumeration_file_v1.0_20240101.yaml)",
      "measurement enumeration: ok (version 1.0, 9 names)",
      "spool directory " + r + "/spool: ok",
      "log file " + r + "/log/qel_kvor.log: ok",
      "configuration check passed: the service would start",
  };
  EXPECT_EQ(outcome.lines, expected);
  EXPECT_EQ(outcome.status, 0);
}

// A problem on which start-up stops fails the check; any other is reported and the service would start
// without the part concerned.
TEST_F(CheckConfigTest, EachClassOfProblemIsReportedWithItsLineAndOnlyFatalOnesFailTheCheck) {
  struct Case {
    std::string name;
    // Changes the installation and returns the configuration text.
    std::function<std::string(const Installation&)> prepare;
    // The start of the report line expected, "<root>" standing for the installation's directory.
    std::string line;
    // Cases that leave this out expect status 0.
    bool fatal = false;
  };
  // Lines are matched by their start, so an entry can stop where parser wording begins. Such a
  // short start, as for the invalid enumeration file, would match an "ok" line too; the status and
  // the count of degraded lines tell the two apart.
  const std::vector<Case> cases = {
      {"unparsable YAML",
       [](const Installation&) { return std::string("logging: [\n  default_level: info\n"); },
       "configuration <root>/qel_kvor.yml: <root>/qel_kvor.yml: yaml: ", true},
      {"undecodable value",
       [](const Installation& i) { return i.Config() + "service_endpoint:\n  port: ten\n"; },
       "configuration <root>/qel_kvor.yml: ", true},
      {"invalid client configuration", [](const Installation& i) { return i.Config("ftp://shore"); },
       "clients: cannot validate AMQP config: ", true},
      {"address template without the train",
       [](const Installation& i) {
         // The argument closes the url's quote itself, and the two-space indent makes
         // address_template a second key under amqp. The quote that Config puts after {1} then
         // closes the template.
         return i.Config("amqp://127.0.0.1:5672\"\n  address_template: \"/queue/qel.{kind}");
       },
       "clients: cannot validate AMQP config: invalid address_template \"/queue/qel.{kind}\": no "
       "{rolling_stock_number}",
       true},
      {"missing toggles file",
       [](const Installation& i) {
         // Not fatal, because ReadFeatureToggles in Components only warns and treats the features
         // as on.
         fs::remove(i.Root() / "toggles.yml");
         return i.Config();
       },
       "feature toggles <root>/toggles.yml: open <root>/toggles.yml: no such file or directory"},
      {"missing enumeration file",
       [](const Installation& i) {
         fs::remove(i.Root() / "enumerations" / "qel_kvor_counters.yml");
         return i.Config();
       },
       "enumeration file <root>/enumerations/qel_kvor_counters.yml: open "
       "<root>/enumerations/qel_kvor_counters.yml: no such file or directory"},
      {"unreadable enumeration file",
       [](const Installation& i) {
         fs::remove(i.Root() / "enumerations" / "qel_kvor_counters.yml");
         // A directory under the file's name can be opened but not read, so the error comes from
         // the read step. Unlike permission bits, this also works when the tests run as root.
         fs::create_directories(i.Root() / "enumerations" / "qel_kvor_counters.yml");
         return i.Config();
       },
       "enumeration file <root>/enumerations/qel_kvor_counters.yml: read "
       "<root>/enumerations/qel_kvor_counters.yml: is a directory"},
      {"invalid enumeration file",
       [](const Installation& i) {
         i.Write("enumerations/qel_kvor_counters.yml", "fields: [\n");
         return i.Config();
       },
       "enumeration file <root>/enumerations/qel_kvor_counters.yml: "},
      {"empty master-data directory",
       [](const Installation& i) {
         // The directory exists but holds nothing, which gives a different message from a path
         // that does not exist.
         fs::create_directories(i.Root() / "empty");
         return i.Config("amqp://127.0.0.1:5672", i.At("empty"));
       },
       "master-data directory <root>/empty: no master-data files"},
      {"missing master-data directory",
       [](const Installation& i) { return i.Config("amqp://127.0.0.1:5672", i.At("nowhere")); },
       "master-data directory <root>/nowhere: open <root>/nowhere: no such file or directory"},
      {"spool directory missing",
       [](const Installation& i) {
         // fs::remove deletes a directory only while it is empty, as the constructor left this
         // one.
         fs::remove(i.Root() / "spool");
         return i.Config();
       },
       "spool directory <root>/spool: stat <root>/spool: no such file or directory"},
      {"spool directory is a file",
       [](const Installation& i) {
         // The directory has to go first, as a file cannot be written under its name.
         fs::remove(i.Root() / "spool");
         i.Write("spool", "");
         return i.Config();
       },
       "spool directory <root>/spool: <root>/spool is not a directory"},
      {"spool directory not writable",
       [](const Installation& i) {
         // Replaces the permission bits, leaving the owner read and search but no write.
         fs::permissions(i.Root() / "spool", fs::perms::owner_read | fs::perms::owner_exec);
         return i.Config();
       },
       // The check asks the kernel, which lets root write whatever the permission bits say.
       ::geteuid() == 0 ? "spool directory <root>/spool: ok"
                        : "spool directory <root>/spool: access <root>/spool: permission denied"},
      {"log directory missing",
       [](const Installation& i) {
         // The log file itself never exists here; the check looks at its directory, so the error
         // names <root>/log.
         fs::remove(i.Root() / "log");
         return i.Config();
       },
       "log file <root>/log/qel_kvor.log: stat <root>/log: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new installation for each case keeps one case's removals out of the next.
    const Installation installation;
    const Installation::Outcome outcome = installation.Check(c.prepare(installation));
    std::string line = c.line;
    // The 6 is the length of "<root>". A line can hold it twice, as in "spool directory
    // <root>/spool: stat <root>/spool", so the search goes on from the last replacement until none
    // is left.
    for (std::size_t at = line.find("<root>"); at != std::string::npos; at = line.find("<root>", at)) {
      line.replace(at, 6, installation.Root().string());
    }
    // True just for the unwritable spool directory when run as root, where no problem is expected.
    const bool ok = line.ends_with(": ok");
    // Exactly one match, so a line reported twice fails as well as one left out.
    const auto matching =
        std::ranges::count_if(outcome.lines, [&](const std::string& l) { return l.starts_with(line); });
    EXPECT_EQ(matching, 1) << line << "\n" << ::testing::PrintToString(outcome.lines);
    const auto degraded = std::ranges::count_if(
        outcome.lines, [](const std::string& l) { return l.ends_with(" (the service starts without it)"); });
    // ASSERT and not EXPECT, because back() below needs at least one line; a failure ends the
    // whole test, later cases included.
    ASSERT_FALSE(outcome.lines.empty());
    if (c.fatal) {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_TRUE(outcome.lines.back().starts_with("configuration check failed: ")) << outcome.lines.back();
    } else {
      EXPECT_EQ(outcome.status, 0);
      // A missing master-data directory also leaves no measurement enumeration: one or more lines.
      EXPECT_EQ(degraded == 0, ok) << ::testing::PrintToString(outcome.lines);
      // The verdict must count the same lines as the suffix search: 1 gives "with 1 problem:", 2
      // gives "with 2 problems:", and none gives the plain sentence.
      EXPECT_EQ(outcome.lines.back(), ok ? "configuration check passed: the service would start"
                                         : fmt::format("configuration check passed with {} problem{}: the "
                                                       "service would start",
                                                       degraded, degraded == 1 ? "" : "s"));
    }
  }
}

}  // namespace
}  // namespace qel::app
