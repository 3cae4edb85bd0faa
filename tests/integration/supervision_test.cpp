// The real binary under a service manager's eyes: the notify protocol of a Type=notify unit with a
// watchdog, and the commands that check the configuration and print the version.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/base/unique_fd.hpp"
#include "service_test_fixture.hpp"
#include "testing/notify_socket.hpp"

namespace {

using namespace std::chrono_literals;
using platform::systemd::testing::NotifyTestSocket;

// AMQP to a port nobody serves (the connection is dialled in the background), the VX client switched on
// or off per test, chain monitoring spooling into the test's directory.
std::string Config(const std::string& dir, bool vx_on, int port = 0) {
  // Each raw piece but the last breaks off right after a key, so that the value lands on the same
  // line. vx_on is turned round on the way: true writes vx_client_disabled: false.
  return std::string(R"(
vx:
  host: 127.0.0.1
  port: 9
features:
  vx_client_disabled: )") +
         (vx_on ? "false" : "true") + R"(
service_endpoint:
  address: 127.0.0.1
  port: )" +
         std::to_string(port) +
         R"(
amqp:
  url: amqp://127.0.0.1:1
chainmonitoring:
  service: qel_kvor
  spool_directory: )" +
         dir + R"(
  flush_interval: 100ms
logging:
  default_level: info
  stdout_level: info
)";
}

// Plays the service manager: manager_ is the socket whose address a test hands to the service in
// NOTIFY_SOCKET. The class does not check that it is bound, so each test asserts that first.
class SupervisionTest : public qel::testing::ServiceTest {
 protected:
  // Every datagram that arrives within `timeout`, until `last` (when given) has arrived.
  std::vector<std::string> Collect(std::chrono::milliseconds timeout, const std::string& last = {}) {
    std::vector<std::string> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      // Rounded up, so a rest of 0.4 ms becomes a wait of 1 ms; cut down to 0 it would end the
      // collecting before the deadline.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return got;
      auto datagram = manager_.Receive(left);
      if (!datagram) return got;
      got.push_back(*datagram);
      // The awaited state is kept as the final element, so callers can tell its arrival from a
      // timeout by back(). Whatever comes later stays in the socket for the next call.
      if (!last.empty() && *datagram == last) return got;
    }
  }

  static int Count(const std::vector<std::string>& states, const std::string& state) {
    return static_cast<int>(std::ranges::count(states, state));
  }

  // Built after dir_, a member of the base class, and destroyed before it, so the directory is
  // there for as long as the socket is.
  NotifyTestSocket manager_{(dir_.Path() / "notify").string()};
};

TEST_F(SupervisionTest, ReportsReadyAfterStartFeedsTheWatchdogAndReportsStopping) {
  ASSERT_TRUE(manager_.Bound());
  // 200000 microseconds are 200 ms, and the service is to ping at half of that, every 100 ms.
  // WATCHDOG_PID is unset because one left over from the surrounding environment could name
  // another process and keep the pings away.
  auto service =
      Start(Config(dir_.Path().string(), false),
            {{"NOTIFY_SOCKET", manager_.Address()}, {"WATCHDOG_USEC", "200000"}}, {"WATCHDOG_PID"});
  const std::vector<std::string> until_ready = Collect(20s, "READY=1");
  ASSERT_FALSE(until_ready.empty());
  ASSERT_EQ(until_ready.back(), "READY=1") << service->Stdout();
  // The listener was up and the service logged its start before it told systemd.
  const std::string started = service->Stdout();
  EXPECT_NE(started.find("HTTP interface starting on"), std::string::npos);
  EXPECT_NE(started.find("msg=\"Started qel_kvor on RSU KVOR 1234 (KVOR5)\""), std::string::npos) << started;
  EXPECT_NE(started.find("msg=\"systemd watchdog enabled: pinging every 100ms while these loops turn: HTTP "
                         "poller, chain-monitoring flush\""),
            std::string::npos)
      << started;

  // Pings every 100 ms, the service idle.
  const std::vector<std::string> running = Collect(1500ms);
  // 1500 ms have room for about 15 pings; asking for 5 tolerates a slow machine. The next check
  // allows no other state among them.
  EXPECT_GE(Count(running, "WATCHDOG=1"), 5) << ::testing::PrintToString(running);
  EXPECT_EQ(Count(running, "WATCHDOG=1"), static_cast<int>(running.size()));

  service->Signal(SIGTERM);
  const std::vector<std::string> stopping = Collect(20s, "STOPPING=1");
  ASSERT_FALSE(stopping.empty());
  EXPECT_EQ(stopping.back(), "STOPPING=1");
  // With the process gone, anything it sent is already queued, so a wait of 0 ms is enough for the
  // check that follows.
  EXPECT_EQ(service->ExitCode(), 0);
  // Nothing after STOPPING=1: the watchdog was stopped before it.
  EXPECT_FALSE(manager_.Receive(0ms));
  EXPECT_EQ(service->Stdout().find("stuck"), std::string::npos) << service->Stdout();
}

TEST_F(SupervisionTest, WhileWaitingForTheGatewayTheServiceIsAliveButNeverReady) {
  ASSERT_TRUE(manager_.Bound());
  auto service =
      Start(Config(dir_.Path().string(), true),
            {{"NOTIFY_SOCKET", manager_.Address()}, {"WATCHDOG_USEC", "200000"}}, {"WATCHDOG_PID"});
  ASSERT_TRUE(service->WaitForStdout("Waiting for VX to get ready to continue startup")) << service->Stdout();
  // The socket has not been read until now, so this takes in everything since the start: a READY=1
  // sent before the waiting line would be found too.
  const std::vector<std::string> waiting = Collect(1500ms);
  EXPECT_GE(Count(waiting, "WATCHDOG=1"), 5) << ::testing::PrintToString(waiting);
  EXPECT_EQ(Count(waiting, "READY=1"), 0);
  service->Signal(SIGTERM);
  // Stopped while still starting up, the service exits with 1, not with the 0 of a stop after the
  // start line.
  EXPECT_EQ(service->ExitCode(), 1);
}

TEST_F(SupervisionTest, WithoutItsHttpServerTheServiceRunsButIsNeverReady) {
  ASSERT_TRUE(manager_.Bound());
  // The service's port, taken by the test.
  platform::base::UniqueFd holder(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder.Get(), 1), 0);
  // The bind left the port at 0, so the kernel chose a free one; this call writes it back into
  // address in network byte order, hence ntohs below. holder keeps the port taken until the test
  // ends.
  ASSERT_EQ(::getsockname(holder.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  auto service = Start(Config(dir_.Path().string(), false, ntohs(address.sin_port)),
                       {{"NOTIFY_SOCKET", manager_.Address()}}, {"WATCHDOG_USEC", "WATCHDOG_PID"});
  ASSERT_TRUE(service->WaitForStdout("Not reporting ready to systemd: the HTTP server is not serving"))
      << service->Stdout();
  EXPECT_NE(service->Stdout().find("Started qel_kvor"), std::string::npos) << service->Stdout();
  service->Signal(SIGTERM);
  EXPECT_EQ(service->ExitCode(), 0);
  // Nothing has read the socket before, so an earlier READY=1 would stand in front and break the
  // comparison. With WATCHDOG_USEC unset, no pings are expected either.
  EXPECT_EQ(Collect(20s, "STOPPING=1"), std::vector<std::string>{"STOPPING=1"});
}

TEST_F(SupervisionTest, AWatchdogMeantForAnotherProcessOrNoSocketChangesNothing) {
  ASSERT_TRUE(manager_.Bound());
  // Process 1 is not the service, so the watchdog must be ignored while READY=1 and STOPPING=1 are
  // still sent.
  auto other =
      Start(Config(dir_.Path().string(), false),
            {{"NOTIFY_SOCKET", manager_.Address()}, {"WATCHDOG_USEC", "200000"}, {"WATCHDOG_PID", "1"}});
  const std::vector<std::string> states = Collect(20s, "READY=1");
  EXPECT_EQ(states, std::vector<std::string>{"READY=1"});
  EXPECT_EQ(Count(Collect(500ms), "WATCHDOG=1"), 0);
  other->Signal(SIGTERM);
  EXPECT_EQ(other->ExitCode(), 0);
  EXPECT_EQ(manager_.Receive(0ms), "STOPPING=1");

  // The other half: a watchdog time but no socket to ping. manager_ is still bound and must stay
  // silent, and the log must not mention a watchdog.
  auto plain = Start(Config(dir_.Path().string(), false), {{"WATCHDOG_USEC", "200000"}}, {"NOTIFY_SOCKET"});
  ASSERT_TRUE(plain->WaitForStdout("Started qel_kvor")) << plain->Stdout();
  plain->Signal(SIGTERM);
  EXPECT_EQ(plain->ExitCode(), 0);
  EXPECT_FALSE(manager_.Receive(0ms));
  EXPECT_EQ(plain->Stdout().find("watchdog"), std::string::npos) << plain->Stdout();
}

using CommandsTest = qel::testing::ServiceTest;

TEST_F(CommandsTest, VersionAndCheckConfigEndWithTheirStatus) {
  auto version = Start("", {}, {}, {"-version"});
  EXPECT_EQ(version->ExitCode(), 0);
  const std::string printed = version->Stdout();
  ASSERT_FALSE(printed.empty());
  // The first line feed must be the last character, which means exactly one line. An empty string
  // would pass as well, since size() - 1 then wraps round to npos, so the assertion above is
  // needed.
  EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;

  const std::string missing = (dir_.Path() / "missing.yml").string();
  auto failed = Start("", {}, {}, {"-check-config", "-config", missing});
  EXPECT_EQ(failed->ExitCode(), 1);
  EXPECT_EQ(failed->Stdout(), "configuration " + missing + ": stat " + missing +
                                  ": no such file or directory\nconfiguration check failed: 1 problem\n");

  auto bad = Start("", {}, {}, {"-check-config=maybe"});
  EXPECT_EQ(bad->ExitCode(), 2);
  EXPECT_NE(bad->Stderr().find("invalid boolean value \"maybe\" for -check-config: parse error\n"),
            std::string::npos);
}

}  // namespace
