// The HTTP front door of the real binary, as the platform's supervision and the Diagbox meet it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "service_test_fixture.hpp"
#include "testing/fake_gateway.hpp"
#include "testing/http_client.hpp"

namespace {

using qel::testing::Client;
using qel::testing::FreePort;
using qel::testing::HttpExchange;
using qel::testing::LoopbackAddress;

// These tests run the real binary as a child process and judge it from outside: by its HTTP
// answers, its log lines on stdout and its exit status. Each test takes a port from FreePort,
// writes it into the configuration, starts the service and waits for a log line before going on,
// since that line marks the start-up phase the checks depend on. Each test ends its processes with
// SIGTERM and checks the exit status, which is 0 after a completed start-up and 1 when the signal
// arrives during the wait for the gateway.
class HttpTest : public qel::testing::ServiceTest {
 protected:
  // A configuration listening on `port`, with the AMQP client enabled (its broker is unreachable, which
  // does not keep "AMQP" from being ready: the connection dials again on first use) and the VX client
  // disabled.
  static std::string Config(int port) {
    // Adjacent literals join into one YAML text, so each line needs its own "\n" and the two-space
    // indents carry the nesting. The port comes last because it is the only part that varies.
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
  // Searches the output captured so far without waiting, so it also requires this line to be
  // logged before "Started qel_kvor".
  EXPECT_NE(
      service->Stdout().find("msg=\"HTTP interface starting on 127.0.0.1:" + std::to_string(port) + "\""),
      std::string::npos);

  auto live = HttpExchange(port, "GET /livez HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(live.status, 200);
  EXPECT_EQ(live.body, "");

  // "AMQP" is registered and ready, "Service" is ready, "VX" does not exist.
  auto info = HttpExchange(port, "GET /infoz HTTP/1.1\r\nHost: x\r\n\r\n");
  // A status of 0 ends the test here, before header and body are compared; another wrong status is
  // recorded and the test goes on.
  ASSERT_NE(info.status, 0);
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.Header("content-type"), std::optional<std::string>("application/json"));
  // Compared as text, so the order of the conditions and the absence of spaces are checked too.
  EXPECT_EQ(info.body, R"({"service_name":"qel_kvor","readiness_conditions":{"AMQP":true,"Service":true}})");

  auto ready = HttpExchange(port, "GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(ready.status, 0);
  EXPECT_EQ(ready.status, 200);

  service->Signal(SIGTERM);
  EXPECT_EQ(service->ExitCode(), 0);
}

TEST_F(HttpTest, StartupWaitsForTheGateway) {
  platform::vx::client::testing::FakeGateway gateway;
  ASSERT_TRUE(gateway.Listening());
  // Set before the service starts, so that even the first probe is refused and start-up has to
  // wait.
  gateway.AnswerWith(503);
  const int port = FreePort();
  const std::string config =
      "logging:\n  default_level: debug\n  stdout_level: debug\n"
      "vx:\n  host: 127.0.0.1\n  port: " +
      std::to_string(gateway.Port()) +
      "\n  timeout: 100ms\n  circuit_breaker_timeout: 200ms\n"
      "service_endpoint:\n  address: 127.0.0.1\n  port: " +
      std::to_string(port) + "\n";
  // The AMQP client is switched off through the environment, the file having no amqp section;
  // hence /infoz below lists only "Service" and "VX".
  auto service = Start(config, {{"ZANT_RSU_KVOR_AMQP_CLIENT_DISABLED", "true"}});
  ASSERT_TRUE(service->WaitForStdout("Waiting for VX to get ready to continue startup")) << service->Stdout();
  // The first refused probe opens the breaker and reports the gateway not ready; the service serves HTTP.
  ASSERT_TRUE(gateway.WaitForRequests(2));
  EXPECT_TRUE(service->WaitForStdout("VX circuit breaker has been opened, backing off")) << service->Stdout();
  auto info = HttpExchange(port, "GET /infoz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(info.body, R"({"service_name":"qel_kvor","readiness_conditions":{"Service":false,"VX":false}})");
  EXPECT_EQ(HttpExchange(port, "GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n").status, 500);

  // The not-ready checks must come before this line: from here on a probe can succeed and start-up
  // complete at any moment.
  gateway.AnswerWith(200);
  ASSERT_TRUE(service->WaitForStdout("Started qel_kvor")) << service->Stdout();
  EXPECT_NE(service->Stdout().find("VX is ready, continuing startup"), std::string::npos);
  info = HttpExchange(port, "GET /infoz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(info.body, R"({"service_name":"qel_kvor","readiness_conditions":{"Service":true,"VX":true}})");
  EXPECT_EQ(HttpExchange(port, "GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  // The probe: an empty JSON object PUT to the measurements path.
  const auto requests = gateway.Requests();
  // Calling back() on an empty vector is undefined, so the test stops here if there is none. This
  // test sends no Diagbox data, so the last request is a probe.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "PUT");
  EXPECT_EQ(requests.back().path, "/v2/trainsystemsmonitoringdatameasurements");
  EXPECT_EQ(requests.back().body, "{}");
  service->Signal(SIGTERM);
  EXPECT_EQ(service->ExitCode(), 0);
  EXPECT_NE(service->Stdout().find("Shutting down VX client"), std::string::npos);
}

TEST_F(HttpTest, SignalWhileWaitingForTheGatewayEndsWithStatusOne) {
  const int port = FreePort();
  // The gateway port is a second free port on which the test starts no listener, so the probes
  // fail and the service stays in its wait.
  const std::string config =
      "logging:\n  default_level: info\n  stdout_level: info\n"
      "vx:\n  host: 127.0.0.1\n  port: " +
      std::to_string(FreePort()) +
      "\n  timeout: 100ms\n"
      "service_endpoint:\n  address: 127.0.0.1\n  port: " +
      std::to_string(port) + "\n";
  auto service = Start(config, {{"ZANT_RSU_KVOR_AMQP_CLIENT_DISABLED", "true"}});
  // The signal may only be sent once this line is out; sent earlier, it would hit another phase of
  // start-up.
  ASSERT_TRUE(service->WaitForStdout("Waiting for VX to get ready to continue startup")) << service->Stdout();
  service->Signal(SIGTERM);
  EXPECT_EQ(service->ExitCode(), 1);
  EXPECT_NE(service->Stdout().find("level=fatal msg=\"Shut down while waiting for VX to get ready\""),
            std::string::npos)
      << service->Stdout();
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
  // A known path with the wrong method gives 405 and an empty body, unlike the 404 above with its
  // text.
  auto wrong_method = connection.ReadResponse();
  ASSERT_NE(wrong_method.status, 0);
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.body, "");

  // Sent on a connection of its own; the line has two words where a request line needs method,
  // target and version.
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
  // The chunk "hello" is complete with its length 5, but the closing chunk of length 0 is missing,
  // so the server must expect more.
  ASSERT_TRUE(
      open.Send("POST /unknown HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"));
  // The second connection sends no request at all, so shutdown meets both a busy and a silent
  // client.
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
  // An answer here proves that the first process holds the port before the second one tries to
  // take it.
  ASSERT_EQ(HttpExchange(port, "GET /livez HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);

  qel::testing::TempDir other_dir;
  std::vector<std::string> argv = {qel::testing::KvorBinary(), "-config",
                                   other_dir.Write("qel_kvor.yml", Config(port))};
  // Started directly instead of through Start, with a directory and environment of its own but the
  // same port in its configuration.
  qel::testing::ChildProcess second(argv, {{"ZANT_RSU_NR", "1234"}, {"ZANT_RSU_TSB_TYPE", "KVOR"}}, {},
                                    other_dir.Path());
  ASSERT_TRUE(second.WaitForStdout("msg=\"http server exited with error\" error=")) << second.Stdout();
  // The failed listen is logged as an error, yet start-up completes and the later SIGTERM still
  // gives status 0.
  ASSERT_TRUE(second.WaitForStdout("Started qel_kvor")) << second.Stdout();
  second.Signal(SIGTERM);
  EXPECT_EQ(second.ExitCode(), 0);

  first->Signal(SIGTERM);
  EXPECT_EQ(first->ExitCode(), 0);
}

}  // namespace
