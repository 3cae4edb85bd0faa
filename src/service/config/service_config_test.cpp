/*
 * Loads YAML texts through the real loader and checks the resulting settings, the clients they
 * enable and the exact error texts. The fixture writes each text to a temporary file and loads it
 * with the service's own environment mapping, so a test must set its variables before it calls
 * LoadText. Loading and validation are separate steps: several tests expect a configuration to
 * load and then fail in ValidateClients. The last test needs no file and checks the yes comparison
 * directly.
 */
#include "service/config/service_config.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "service/outputs/names.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace qel::config {
namespace {

using namespace std::chrono_literals;
using outputs::kServiceName;
using qel::testing::ScopedEnv;
using qel::testing::TempDir;

class ServiceConfigTest : public ::testing::Test {
 protected:
  // Writes the text to the same file name on each call, then loads it under the service name. The
  // mapping is a local that is passed by address, so it has to live until Load returns.
  platform::base::Result<ServiceConfig> LoadText(std::string_view yaml) {
    const auto mapping = CustomEnvironmentMapping();
    return platform::config::Load<ServiceConfig>(kServiceName, dir_.Write("qel_kvor.yml", yaml), &mapping);
  }

  TempDir dir_;
  ScopedEnv env_;
};

// Holds a value for every section, chosen to differ from the defaults where the test below relies
// on it. The second log file leaves out its size limit, and YES is in capitals to exercise the
// comparison that ignores case.
constexpr std::string_view kFullFile = R"(
logging:
  default_level: debug
  stdout_level: info
  log_files:
    - filename: /var/log/qel.log
      level_filter: trace
      size_limit_in_mb: 0
    - filename: /var/log/qel2.log
chainmonitoring:
  service: qel_kvor
  spool_directory: /spool
  spool_file_name: qel
  flush_interval: 5s
  aggregation_interval: 1m
vx:
  host: 10.0.0.1
  port: 8000
  timeout: 500ms
features:
  toggles_config: /etc/zant/toggles.yml
  openevents_toggle: openevents
  eventcontext_toggle: eventcontext
  vx_client_disabled: false
  amqp_client_disabled: false
service_endpoint:
  address: 0.0.0.0
  port: 8080
  prevent_config_updates: YES
master_data:
  paths: [/md/a, /md/b]
intervals:
  measurements: 10s
  event_contexts_per_measurements_interval: -1
amqp:
  url: amqps://broker:5671
  authentication: SASL
  credential: user
  secret: pw
  identifier: id
enumerations:
  base_directory: /enum
  files:
    - name: m.yml
      qel_type: measurements
      frequency: 10s
)";

TEST_F(ServiceConfigTest, ReadsEveryKey) {
  auto config = LoadText(kFullFile);
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(config->logging.default_level, "debug");
  ASSERT_EQ(config->logging.log_files.size(), 2u);
  EXPECT_EQ(config->logging.log_files[0].level_filter, "trace");
  // A limit written as 0 stays apart from one left out, which reads as nullopt on the next line.
  EXPECT_EQ(config->logging.log_files[0].size_limit, 0);
  EXPECT_EQ(config->logging.log_files[1].size_limit, std::nullopt);
  EXPECT_EQ(config->chain_monitoring.aggregation_interval, 60s);
  EXPECT_EQ(config->vx.port, 8000);
  EXPECT_EQ(config->vx.GetTimeout(), 500ms);
  // The file does not give this key, so 30s is the default.
  EXPECT_EQ(config->vx.GetCircuitBreakerTimeout(), 30s);
  EXPECT_EQ(config->features.toggles_config_file_location, "/etc/zant/toggles.yml");
  EXPECT_EQ(config->features.event_context_toggle, "eventcontext");
  EXPECT_EQ(config->service_endpoint.prevent_config_updates, "YES");
  EXPECT_TRUE(config->service_endpoint.ConfigUpdatesPrevented());
  EXPECT_EQ(config->master_data.paths, (std::vector<std::string>{"/md/a", "/md/b"}));
  EXPECT_EQ(config->intervals.event_contexts_per_measurements_interval, -1);
  EXPECT_EQ(config->amqp.identifier, "id");
  ASSERT_EQ(config->enumerations.files.size(), 1u);
  EXPECT_EQ(config->enumerations.files[0].frequency, 10s);
  EXPECT_TRUE(config->MeasurementsEnabled());

  const auto clients = ValidateClients(*config);
  ASSERT_TRUE(clients) << clients.error().Text();
  EXPECT_TRUE(clients->amqp_enabled);
  EXPECT_TRUE(clients->vx_enabled);
}

// An empty file loads without error, because required settings are looked for only in validation.
// Both clients are enabled by default, so both sections are checked and the errors come in the
// order AMQP, VX, then the summary.
TEST_F(ServiceConfigTest, EmptyFileFailsValidationWithBothSections) {
  auto config = LoadText("");
  ASSERT_TRUE(config) << config.error().Text();
  const auto clients = ValidateClients(*config);
  ASSERT_FALSE(clients);
  EXPECT_EQ(clients.error().Text(),
            "cannot validate AMQP config: missing url parameter\n"
            "cannot validate VX config: host cannot be empty\n"
            "no clients enabled");
}

TEST_F(ServiceConfigTest, EnvironmentOverrides) {
  // Names with the QEL_KVOR prefix follow the path of the key, while the ZANT_RSU ones go through
  // the custom mapping. The measurement interval is set both ways, to 5s and to 0, and the mapped
  // 0 wins; a zero needs no unit.
  env_.Set("QEL_KVOR_VX_PORT", "9000")
      .Set("QEL_KVOR_VX_CIRCUIT_BREAKER_TIMEOUT", "1s")  // not reachable: the key holds an underscore
      .Set("QEL_KVOR_INTERVALS_MEASUREMENTS", "5s")
      .Set("ZANT_RSU_KVOR_MEASUREMENTS_INTERVAL", "0")
      .Set("ZANT_RSU_KVOR_PREVENT_CONFIG_UPDATE", "yes")
      .Set("ZANT_RSU_KVOR_EVENT_CONTEXTS_PER_MEASUREMENTS_INTERVAL", "0x10");
  auto config = LoadText("vx:\n  host: h\n  port: 8000\n  circuit_breaker_timeout: 5s\n");
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(config->vx.port, 9000);
  // Still the file's 5s, not the 1s from the environment.
  EXPECT_EQ(config->vx.GetCircuitBreakerTimeout(), 5s);
  EXPECT_FALSE(config->MeasurementsEnabled());
  EXPECT_EQ(config->service_endpoint.prevent_config_updates, "yes");
  // Integers from the environment may be hexadecimal: 0x10 is 16.
  EXPECT_EQ(config->intervals.event_contexts_per_measurements_interval, 16);
}

TEST_F(ServiceConfigTest, VxDisabledFromTheEnvironment) {
  env_.Set("ZANT_RSU_KVOR_VX_CLIENT_DISABLED", "true");
  // The vx section is left empty, which would fail its validation if the client were not disabled;
  // one running client is enough for a valid result.
  auto config = LoadText("vx:\namqp:\n  url: amqp://broker\n");
  ASSERT_TRUE(config) << config.error().Text();
  const auto clients = ValidateClients(*config);
  ASSERT_TRUE(clients) << clients.error().Text();
  EXPECT_TRUE(clients->amqp_enabled);
  EXPECT_FALSE(clients->vx_enabled);
}

TEST_F(ServiceConfigTest, ValidationCases) {
  struct Case {
    std::string yaml;
    bool amqp, vx;      // whether each client would run, also when the other one's section is invalid
    std::string error;  // empty: valid
  };
  // Letter case matters for the authentication method, where sasl is refused, but not for the URL
  // scheme, where AMQPS passes. An invalid section beside a client that can run gives one error;
  // beside a disabled client it gives two, because then no client is left.
  const Case cases[] = {
      {"features: {vx_client_disabled: true, amqp_client_disabled: true}", false, false,
       "no clients enabled"},
      {"vx: {host: h, port: 1}\namqp: {url: amqp://b, authentication: sasl}", false, true,
       "cannot validate AMQP config: unsupported authentication method sasl"},
      {"vx: {host: h}\namqp: {url: AMQPS://b}", true, false,
       "cannot validate VX config: port cannot be zero"},
      {"vx: {host: h, port: 1}\nfeatures: {amqp_client_disabled: true}", false, true, ""},
      {"vx: {host: 'a b', port: 1}\nfeatures: {amqp_client_disabled: true}", false, false,
       "cannot validate VX config: parse \"http://a b:1\": invalid character \" \" in host name\nno clients "
       "enabled"},
  };
  for (const Case& c : cases) {
    auto config = LoadText(c.yaml);
    ASSERT_TRUE(config) << c.yaml << ": " << config.error().Text();
    // Each client is asked on its own, since ValidateClients returns no flags on error and could
    // not show that the other client would run.
    EXPECT_EQ(ValidateAmqpClient(*config).value_or(false), c.amqp) << c.yaml;
    EXPECT_EQ(ValidateVxClient(*config).value_or(false), c.vx) << c.yaml;
    const auto clients = ValidateClients(*config);
    EXPECT_EQ(clients ? "" : clients.error().Text(), c.error) << c.yaml;
    if (clients) {
      EXPECT_EQ(clients->amqp_enabled, c.amqp) << c.yaml;
      EXPECT_EQ(clients->vx_enabled, c.vx) << c.yaml;
    }
  }
}

// A bare number in the file counts as nanoseconds, so 10 is a tiny but positive interval and
// leaves measurements enabled. The same 10 from the environment arrives as text and is refused for
// lack of a unit.
TEST_F(ServiceConfigTest, MeasurementIntervalForms) {
  auto bare = LoadText("intervals:\n  measurements: 10\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->intervals.measurements, 10ns);
  EXPECT_TRUE(bare->MeasurementsEnabled());

  auto negative = LoadText("intervals:\n  measurements: -1s\n");
  ASSERT_TRUE(negative);
  EXPECT_FALSE(negative->MeasurementsEnabled());

  // Set last because the variable would override the file in the two loads above.
  env_.Set("QEL_KVOR_INTERVALS_MEASUREMENTS", "10");
  auto from_env = LoadText("");
  ASSERT_FALSE(from_env);
  EXPECT_EQ(from_env.error().Text(),
            "cannot decode 'intervals.measurements': missing unit in duration \"10\"");
}

TEST_F(ServiceConfigTest, PreventUpdatesAsBooleanBecomesDigit) {
  auto config = LoadText("service_endpoint:\n  prevent_config_updates: true\n");
  ASSERT_TRUE(config);
  // The unquoted true is a YAML boolean and turns into the text 1 in a string field, which
  // ConfigUpdatesPrevented does not take for yes.
  EXPECT_EQ(config->service_endpoint.prevent_config_updates, "1");
}

TEST_F(ServiceConfigTest, SectionReplacedByTextFails) {
  // The name stands for the whole amqp section, so its text replaces the mapping from the file and
  // cannot be decoded as one.
  env_.Set("QEL_KVOR_AMQP", "amqp://b");
  auto config = LoadText("amqp:\n  url: amqp://a\n");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().Text(), "cannot decode 'amqp': expected a mapping, got a text");
}

}  // namespace
}  // namespace qel::config

namespace qel::config {
namespace {

// The length is compared first, so the trailing space in "yes " and the short "y" are refused
// before any letter is looked at.
TEST(ServiceEndpointConfigTest, ConfigUpdatesArePreventedOnlyByYes) {
  for (const auto& [value, prevented] : std::initializer_list<std::pair<std::string, bool>>{
           {"yes", true}, {"YeS", true}, {"no", false}, {"", false}, {"yes ", false}, {"y", false}}) {
    ServiceEndpointConfig endpoint;
    endpoint.prevent_config_updates = value;
    EXPECT_EQ(endpoint.ConfigUpdatesPrevented(), prevented) << value;
  }
}

}  // namespace
}  // namespace qel::config
