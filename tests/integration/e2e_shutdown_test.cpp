// Termination signals in each phase of the service's life, and a shutdown that ends whatever is blocked:
// full queues, open streams, a request waiting on the AMQP peer, a gateway that hangs and a peer that
// never settles.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "e2e_fixture.hpp"
#include "platform/base/unique_fd.hpp"

namespace qel::testing::e2e {
namespace {

// A TCP port on the loopback that accepts connections (the kernel completes them) but never answers:
// an AMQP peer that hangs while it is dialled.
class SilentListener {
 public:
  SilentListener() {
    fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    listening_ = ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_.Get(), 8) == 0 &&
                 ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &size) == 0;
    port_ = ntohs(address.sin_port);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool Listening() const { return listening_; }
  std::string Url() const { return "amqp://127.0.0.1:" + std::to_string(port_); }

 private:
  platform::base::UniqueFd fd_;
  int port_ = 0;
  bool listening_ = false;
};

using ShutdownTest = EndToEndTest;

TEST_F(ShutdownTest, ShutdownEndsWhileEverythingIsBlocked) {
  ServiceSetup setup;
  setup.measurements = "200ms";
  setup.vx_timeout = "2s";
  ASSERT_TRUE(StartService(setup));  // the probe is answered at once

  // From now on the gateway holds every request until the client gives up, and the peer settles nothing.
  gateway_.Hold();
  ASSERT_TRUE(peer_.SetOutcome("never"));

  DiagboxStream variables(port_, "/variables/stream");
  ASSERT_TRUE(variables.Send("MPU_CDateTimeSec,1700000000,1700000000000\n"));
  DiagboxStream events(port_, "/events/stream");
  std::string lines;
  for (int i = 1; i <= 40; ++i) {
    lines +=
        "E" + std::to_string(i) + ",1700000000000,,,,x,," + std::to_string(i) + "\nA,1,1700000000000\n\n";
  }
  ASSERT_TRUE(events.Send(lines));
  // A counter snapshot whose answer waits for the peer, and an open-event snapshot forwarded behind it.
  Client counters(LoopbackAddress(port_));
  ASSERT_TRUE(
      counters.Send("POST /counters/snapshot HTTP/1.1\r\nHost: diagbox\r\nContent-Length: 6\r\n\r\na,1,x\n"));
  EXPECT_EQ(Post("/events/snapshot", "E1,1700000000000,,,,,,\n").status, 200);

  // Everything is stuck: the gateway holds a request, the peer holds unsettled deliveries, and the event
  // stream's queues are full (the forwarder holds one event, the queue ten, the handler waits with one).
  ASSERT_TRUE(gateway_.WaitForRequests(2)) << Stdout();
  ASSERT_TRUE(WaitForRate("FromRS_Diagbox", "events_received_ok", 12)) << Stdout();
  ASSERT_TRUE(PollUntil([&] { return peer_.Messages().size() >= 2; })) << Stdout();
  EXPECT_TRUE(counters.NothingArrived());
  EXPECT_LT(Rate("FromRS_Diagbox", "events_received_ok").value_or(0), 40);

  service_->Signal(SIGTERM);
  ASSERT_TRUE(WaitForLog("msg=\"Shutting down\"")) << Stdout();
  service_->Signal(SIGTERM);  // a second signal during the shutdown changes nothing
  EXPECT_EQ(service_->ExitCode(), 0) << Stdout();
  EXPECT_TRUE(events.ServerClosed());
  EXPECT_TRUE(variables.ServerClosed());
  EXPECT_NE(Stdout().find("msg=\"Shutting down VX client\""), std::string::npos) << Stdout();
}

// A signal while the AMQP connection is being dialled (a peer that never answers) is kept: with the
// gateway client disabled, start-up completes after the dial's time-out and the service shuts down at once.
TEST_F(ShutdownTest, SignalWhileDiallingTheAmqpPeerShutsDownAfterStartUp) {
  SilentListener silent;
  ASSERT_TRUE(silent.Listening());
  ServiceSetup setup;
  setup.vx = false;
  setup.amqp_url = silent.Url();
  LaunchService(setup);
  ASSERT_TRUE(service_->WaitForStdout("msg=\"Dialing AMQP endpoint " + silent.Url() + "\"")) << Stdout();
  service_->Signal(SIGTERM);
  EXPECT_EQ(service_->ExitCode(), 0) << Stdout();
  const std::string out = Stdout();
  EXPECT_NE(out.find("level=error msg=\"Failed to connect to AMQP endpoint\""), std::string::npos) << out;
  const auto started = out.find("msg=\"Started qel_kvor");
  ASSERT_NE(started, std::string::npos) << out;
  EXPECT_NE(out.find("msg=\"Shutting down\"", started), std::string::npos);
}

// The same signal with the gateway client enabled reaches the wait for the gateway, which ends the process
// with status 1 instead of starting.
TEST_F(ShutdownTest, SignalWhileDiallingTheAmqpPeerEndsTheWaitForTheGateway) {
  SilentListener silent;
  ASSERT_TRUE(silent.Listening());
  ServiceSetup setup;
  setup.amqp_url = silent.Url();
  LaunchService(setup);
  ASSERT_TRUE(service_->WaitForStdout("msg=\"Dialing AMQP endpoint " + silent.Url() + "\"")) << Stdout();
  service_->Signal(SIGTERM);
  EXPECT_EQ(service_->ExitCode(), 1) << Stdout();
  EXPECT_NE(Stdout().find("level=fatal msg=\"Shut down while waiting for VX to get ready\""),
            std::string::npos)
      << Stdout();
  EXPECT_EQ(Stdout().find("Started qel_kvor"), std::string::npos);
}

}  // namespace
}  // namespace qel::testing::e2e
