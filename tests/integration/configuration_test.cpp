// The Diagbox's configuration requests against the real binary: the route, the master-data directory from
// the configuration, the train subtype from the environment and the switch that prevents updates.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "service_test_fixture.hpp"
#include "testing/http_client.hpp"

namespace {

using qel::testing::FreePort;

// Declares version 3.2, so a request that reports 3.1 is behind it and one that reports 3.2 is
// level.
constexpr std::string_view kFile = R"(<EnvConfig MajorVersion="3" MinorVersion="2"/>)";

class ConfigurationTest : public qel::testing::ServiceTest {
 protected:
  // `prevent_updates` goes into the YAML unquoted, so each test picks the exact spelling the
  // service parses. The master-data file is written before the start, so it is there whenever the
  // service reads the directory.
  void StartService(std::string_view prevent_updates) {
    port_ = FreePort();
    dir_.Write("masterdata/20230301_envConfig_kvor_qel_8_car_20230315.xml", kFile);
    service_ = Start(
        "logging:\n  default_level: info\n  stdout_level: info\n"
        "vx:\n  host: 127.0.0.1\n  port: 9\n"
        "features:\n  vx_client_disabled: true\n"
        "amqp:\n  url: amqp://127.0.0.1:1\n"
        "master_data:\n  paths:\n    - " +
            (dir_.Path() / "masterdata").string() +
            "\n"
            "service_endpoint:\n  address: 127.0.0.1\n  port: " +
            std::to_string(port_) + "\n  prevent_config_updates: " + std::string(prevent_updates) + "\n",
        {{"ZANT_RSU_TSB_SUBTYPE", "kvor_8"}});
    ASSERT_TRUE(service_->WaitForStdout("Started qel_kvor")) << service_->Stdout();
  }

  // Content-Length counts the line's own newline: "environment,3.1\n" is sent as 16 bytes.
  qel::testing::Response Request(std::string_view line) {
    return qel::testing::HttpExchange(port_,
                                      "POST /configuration HTTP/1.1\r\nHost: diagbox\r\nContent-Length: " +
                                          std::to_string(line.size()) + "\r\n\r\n" + std::string(line));
  }

  // Uses `service_` unchecked, so every test must call StartService first. Each test thereby also
  // checks that SIGTERM ends the service with status 0.
  void TearDown() override {
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->ExitCode(), 0) << service_->Stdout();
  }

  int port_ = 0;
  std::unique_ptr<qel::testing::ChildProcess> service_;
};

TEST_F(ConfigurationTest, NewerFileIsSentToTheDiagbox) {
  StartService("no");
  const auto response = Request("environment,3.1,OK,2.0\n");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kFile);
  // The reported version equals the file's 3.2, so there is nothing newer to send.
  EXPECT_EQ(Request("environment,3.2,OK,2.0\n").body, "");
  // Two fields instead of four are refused as a bad request.
  EXPECT_EQ(Request("environment,3.1\n").status, 400);
}

TEST_F(ConfigurationTest, PreventedUpdatesAnswerEmpty) {
  StartService("Yes");
  // With "no" this same request returns the file, so the empty body comes from the switch.
  const auto response = Request("environment,3.1,OK,2.0\n");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
}

}  // namespace
