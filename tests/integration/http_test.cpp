// The HTTP front door of the real binary, as the platform's supervision and the Diagbox meet it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "service_test_fixture.hpp"
#include "testing/http_client.hpp"

namespace {

using qel::testing::Client;
using qel::testing::FreePort;
using qel::testing::HttpExchange;
using qel::testing::LoopbackAddress;

class HttpTest : public qel::testing::ServiceTest {
 protected:
  // A configuration listening on `port`, with the AMQP client enabled (it is not connected, so "AMQP"
  // stays not ready) and the VX client disabled.
  static std::string Config(int port) {
    return "logging:\n  default_level: info\n  stdout_level: info\n"
           "vx:\n  host: 127.0.0.1\n  port: 9\n"
           "features:\n  vx_client_disabled: true\n"
           "amqp:\n  url: amqp://127.0.0.1:1\n"
           "service_endpoint:\n  address: 127.0.0.1\n  port: " +
           std::to_string(port) + "\n";
  }
};

TEST_F(HttpTest, HealthEndpointsReportTheReadinessConditions) {
  const int port = FreePort();
  auto service = Start(Config(port));
  ASSERT_TRUE(service->WaitForStdout("Started qel_kvor")) << service->Stdout();
  EXPECT_NE(
      service->Stdout().find("msg=\"HTTP interface starting on 127.0.0.1:" + std::to_string(port) + "\""),
      std::string::npos);

  auto live = HttpExchange(port, "GET /livez HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(live.status, 200);
  EXPECT_EQ(live.body, "");

  // "AMQP" is registered and not ready, "Service" is ready, "VX" does not exist.
  auto info = HttpExchange(port, "GET /infoz HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(info.status, 0);
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.Header("content-type"), std::optional<std::string>("application/json"));
  EXPECT_EQ(info.body, R"({"service_name":"qel_kvor","readiness_conditions":{"AMQP":false,"Service":true}})");

  auto ready = HttpExchange(port, "GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(ready.status, 0);
  EXPECT_EQ(ready.status, 500);

  service->Signal(SIGTERM);
  EXPECT_EQ(service->ExitCode(), 0);
}

TEST_F(HttpTest, ReadyWhenEveryConditionIs) {
  const int port = FreePort();
  auto service = Start(Config(port), {{"ZANT_RSU_KVOR_AMQP_CLIENT_DISABLED", "true"},
                                      {"ZANT_RSU_KVOR_VX_CLIENT_DISABLED", "false"}});
  ASSERT_TRUE(service->WaitForStdout("Started qel_kvor")) << service->Stdout();
  auto info = HttpExchange(port, "GET /infoz HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(info.status, 0);
  EXPECT_EQ(info.body, R"({"service_name":"qel_kvor","readiness_conditions":{"Service":true,"VX":false}})");
  service->Signal(SIGTERM);
  EXPECT_EQ(service->ExitCode(), 0);
}

TEST_F(HttpTest, UnknownPathsAndMethods) {
  const int port = FreePort();
  auto service = Start(Config(port));
  ASSERT_TRUE(service->WaitForStdout("Started qel_kvor")) << service->Stdout();

  Client connection(LoopbackAddress(port));
  ASSERT_TRUE(connection.Send("GET /unknown HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto unknown = connection.ReadResponse();
  ASSERT_NE(unknown.status, 0);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found\n");

  // Keep-alive: the same connection serves the next request.
  ASSERT_TRUE(connection.Send("POST /infoz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
  auto wrong_method = connection.ReadResponse();
  ASSERT_NE(wrong_method.status, 0);
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.body, "");

  auto malformed = HttpExchange(port, "NOT HTTP\r\n\r\n");
  ASSERT_NE(malformed.status, 0);
  EXPECT_EQ(malformed.status, 400);

  service->Signal(SIGTERM);
  EXPECT_EQ(service->ExitCode(), 0);
}

TEST_F(HttpTest, ShutdownCutsOpenConnections) {
  const int port = FreePort();
  auto service = Start(Config(port));
  ASSERT_TRUE(service->WaitForStdout("Started qel_kvor")) << service->Stdout();
  // A request whose body never ends keeps its connection busy.
  Client open(LoopbackAddress(port));
  ASSERT_TRUE(
      open.Send("POST /unknown HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"));
  Client idle(LoopbackAddress(port));
  ASSERT_TRUE(idle.Connected());

  service->Signal(SIGTERM);
  EXPECT_EQ(service->ExitCode(), 0);
  EXPECT_TRUE(idle.ServerClosed());
  EXPECT_NE(service->Stdout().find("msg=\"Shutting down\""), std::string::npos);
}

TEST_F(HttpTest, ServiceRunsOnWhenThePortIsTaken) {
  const int port = FreePort();
  auto first = Start(Config(port));
  ASSERT_TRUE(first->WaitForStdout("Started qel_kvor")) << first->Stdout();
  ASSERT_EQ(HttpExchange(port, "GET /livez HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);

  qel::testing::TempDir other_dir;
  std::vector<std::string> argv = {QEL_KVOR_BINARY, "-config", other_dir.Write("qel_kvor.yml", Config(port))};
  qel::testing::ChildProcess second(argv, {{"ZANT_RSU_NR", "1234"}, {"ZANT_RSU_TSB_TYPE", "KVOR"}}, {},
                                    other_dir.Path());
  ASSERT_TRUE(second.WaitForStdout("msg=\"http server exited with error\" error=")) << second.Stdout();
  ASSERT_TRUE(second.WaitForStdout("Started qel_kvor")) << second.Stdout();
  second.Signal(SIGTERM);
  EXPECT_EQ(second.ExitCode(), 0);

  first->Signal(SIGTERM);
  EXPECT_EQ(first->ExitCode(), 0);
}

}  // namespace
