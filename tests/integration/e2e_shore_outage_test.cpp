// Shore outages as a train meets them: the AMQP peer stopped, hanging, or out of reach behind a slow or
// failing name service, and the gateway down. Throughout, the gateway keeps getting its documents and the
// Diagbox's uploads go on; every failed attempt ashore is logged and every lost message counted; a
// shutdown ends within its bound and says what it discarded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "e2e_fixture.hpp"

namespace qel::testing::e2e {
namespace {

using std::chrono::seconds;

// How long a shutdown may take after SIGTERM, whatever the peers do.
constexpr auto kShutdownBound = seconds(3);
// Long enough for a hung peer to time out three sends (5 s each) on a loaded machine.
constexpr auto kHangDeadline = seconds(45);

std::string EventLine(int n) {
  return "E" + std::to_string(n) + ",1700000000000,,,,x,," + std::to_string(n) + "\n\n";
}

class ShoreOutageTest : public EndToEndTest {
 protected:
  // Sends events first..last, one line each, on `stream`.
  static bool SendEvents(DiagboxStream& stream, int first, int last) {
    for (int n = first; n <= last; ++n) {
      if (!stream.Send(EventLine(n))) return false;
    }
    return true;
  }

  // SIGTERM, then the end within kShutdownBound with status 0.
  ::testing::AssertionResult ShutsDownInTime() {
    const auto signalled = std::chrono::steady_clock::now();
    service_->Signal(SIGTERM);
    const std::optional<ChildProcess::Ended> ended = service_->Wait(seconds(20));
    if (!ended) return ::testing::AssertionFailure() << "still running 20 s after SIGTERM\n" << Stdout();
    const auto took = ended->at - signalled;
    if (took > kShutdownBound) {
      return ::testing::AssertionFailure()
             << "shutdown took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
             << " ms\n"
             << Stdout();
    }
    if (service_->ExitCode() != 0) return ::testing::AssertionFailure() << "exit status\n" << Stdout();
    return ::testing::AssertionSuccess();
  }

  // The preloaded name service of the tests, answering as `control` says ("<delay ms> <answer>").
  std::map<std::string, std::string> SlowResolver(const std::string& control) {
    return {{"LD_PRELOAD", SlowResolverShim()},
            {"QEL_TEST_RESOLVER_CONTROL", dir_.Write("resolver.txt", control)},
            // The shim comes before the sanitizers' runtime in the list of libraries.
            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  }
};

TEST_F(ShoreOutageTest, PeerStoppedAndStartedAgainCostsTheGatewayNothingAndEveryFailedAttemptIsAnError) {
  ASSERT_TRUE(StartService({}));
  DiagboxStream stream(port_, "/events/stream");
  ASSERT_TRUE(SendEvents(stream, 1, 1));
  ASSERT_EQ(WaitForAmqp(kEventsAddress, 1).size(), 1u) << Stdout();

  peer_.Stop();
  ASSERT_TRUE(SendEvents(stream, 2, 11));
  EXPECT_EQ(WaitForGateway(kEventsPath, 11).size(), 11u) << Stdout();
  EXPECT_TRUE(WaitForRate("ToZANT_AMQP", "events_sent_nok", 10)) << Stdout();
  // Every failed attempt is logged at error level; sends that find no connection fail with its text.
  ASSERT_TRUE(WaitForLog("level=error msg=\"Failed dialing AMQP server\"", 2)) << Stdout();
  EXPECT_EQ(LogCount("level=debug msg=\"Failed dialing AMQP server\""), 0u) << Stdout();
  EXPECT_NE(Stdout().find("error=\"connection failed to amqp://"), std::string::npos) << Stdout();
  EXPECT_EQ(LogCount("Failed to send message to AMQP queue"), 10u);

  ASSERT_EQ(peer_.Start(), "");
  ASSERT_TRUE(WaitForLog("msg=\"AMQP connection restored after ")) << Stdout();
  ASSERT_TRUE(SendEvents(stream, 12, 12));
  const json messages = WaitForAmqp(kEventsAddress, 1);
  ASSERT_EQ(messages.size(), 1u) << Stdout();
  EXPECT_EQ(RootMap(messages[0])["code"], Str("E12"));
  EXPECT_EQ(LogCount("AMQP connection restored after"), 1u);
  EXPECT_TRUE(ShutsDownInTime());
}

TEST_F(ShoreOutageTest, PeerThatStopsSettlingIsDroppedAfterThreeTimeOutsAndTheGatewayFlowResumes) {
  ASSERT_TRUE(StartService({}));
  ASSERT_TRUE(peer_.SetOutcome("never"));
  DiagboxStream stream(port_, "/events/stream");
  ASSERT_TRUE(SendEvents(stream, 1, 8));
  // The gateway does not wait for the hung broker.
  EXPECT_EQ(WaitForGateway(kEventsPath, 8).size(), 8u) << Stdout();
  // Three sends wait out their time-out; then the connection is dropped and, after a back-off, dialled
  // again.
  ASSERT_TRUE(
      PollUntil([&] { return LogCount("answered none of the last 3 requests in time") == 1; }, kHangDeadline))
      << Stdout();
  ASSERT_TRUE(
      PollUntil([&] { return LogCount("msg=\"AMQP connection restored after ") == 1; }, kHangDeadline))
      << Stdout();

  ASSERT_TRUE(peer_.SetOutcome("accept"));
  ASSERT_TRUE(SendEvents(stream, 9, 9));
  EXPECT_TRUE(PollUntil([&] {
    for (const json& message : AmqpMessages(kEventsAddress)) {
      if (RootMap(message)["code"] == Str("E9")) return true;
    }
    return false;
  })) << Stdout();

  // A shutdown while the peer hangs again and events wait in the queue ends in time and counts them.
  ASSERT_TRUE(peer_.SetOutcome("never"));
  ASSERT_TRUE(SendEvents(stream, 10, 30));
  EXPECT_TRUE(ShutsDownInTime());
  EXPECT_NE(Stdout().find("events at shutdown\""), std::string::npos) << Stdout();
}

TEST_F(ShoreOutageTest, BrokerNameThatResolvesSlowlyOrNotAtAllNeverHoldsUpTheGateway) {
  const struct {
    std::string name;
    std::string resolver;  // the name service's answer while the broker is out of reach
  } cases[] = {{"slow", "8000 127.0.0.1"}, {"failing", "2000 fail"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(peer_.Start(), "");
    ServiceSetup setup;
    setup.amqp_url = "amqp://broker.shore.test:" + std::to_string(peer_.Port());
    const std::map<std::string, std::string> env = SlowResolver(c.resolver);
    LaunchService(setup, env);
    ASSERT_TRUE(service_->WaitForStdout("Started qel_kvor", seconds(30))) << Stdout();
    EXPECT_EQ(LogCount("Failed to connect to AMQP endpoint"), 1u) << Stdout();

    // Every event reaches the gateway although no dial can succeed.
    const std::size_t before = GatewayRequests(kEventsPath).size();
    DiagboxStream stream(port_, "/events/stream");
    ASSERT_TRUE(SendEvents(stream, 1, 20));
    EXPECT_EQ(WaitForGateway(kEventsPath, before + 20).size(), before + 20) << Stdout();
    EXPECT_TRUE(WaitForRate("ToZANT_AMQP", "events_sent_nok", 20)) << Stdout();

    // The name service recovers: the connection comes back by itself.
    dir_.Write("resolver.txt", "0 127.0.0.1");
    ASSERT_TRUE(PollUntil([&] { return LogCount("AMQP connection restored after") == 1; }, kHangDeadline))
        << Stdout();
    ASSERT_TRUE(SendEvents(stream, 21, 21));
    EXPECT_EQ(WaitForAmqp(kEventsAddress, 1).size(), 1u) << Stdout();

    // A shutdown during a slow lookup ends in time.
    dir_.Write("resolver.txt", "8000 127.0.0.1");
    peer_.Stop();
    ASSERT_TRUE(WaitForLog("Lost the AMQP connection")) << Stdout();
    EXPECT_TRUE(ShutsDownInTime());
  }
}

TEST_F(ShoreOutageTest, GatewayDownThenUpCountsAndSumsUpTheDroppedDocuments) {
  ASSERT_TRUE(StartService({}));
  gateway_.AnswerWith(500);
  DiagboxStream stream(port_, "/events/stream");
  ASSERT_TRUE(SendEvents(stream, 1, 12));
  ASSERT_TRUE(WaitForRate("ToZANT_VX", "events_dropped", 12)) << Stdout();
  // Ashore nothing was lost meanwhile.
  EXPECT_EQ(WaitForAmqp(kEventsAddress, 12).size(), 12u) << Stdout();

  gateway_.AnswerWith(200);
  // Events go on until one finds the breaker half-open and closes it.
  int n = 12;
  ASSERT_TRUE(PollUntil([&] {
    (void)stream.Send(EventLine(++n));  // only the log line counts here, not whether this event got in
    return LogCount("documents dropped while the VX gateway was unavailable") == 1;
  })) << Stdout();
  // The summary counts what the rate counted: the twelve and those that met the open breaker after them.
  const std::string out = Stdout();
  const std::size_t end = out.find(" documents dropped while the VX gateway was unavailable\"");
  const std::size_t start = out.rfind('"', end) + 1;
  const long summed = std::stol(out.substr(start, end - start));
  EXPECT_GE(summed, 12);
  EXPECT_TRUE(PollUntil([&] { return Rate("ToZANT_VX", "events_dropped") == summed; })) << out;
  EXPECT_TRUE(ShutsDownInTime());
}

TEST_F(ShoreOutageTest, OutageBufferDeliversEveryMessageAfterTheOutageInOrderAndOnce) {
  ServiceSetup setup;
  setup.outage_buffer = 100;
  ASSERT_TRUE(StartService(setup));
  DiagboxStream stream(port_, "/events/stream");
  ASSERT_TRUE(SendEvents(stream, 1, 3));
  ASSERT_EQ(WaitForAmqp(kEventsAddress, 3).size(), 3u) << Stdout();

  peer_.Stop();
  ASSERT_TRUE(SendEvents(stream, 4, 15));
  ASSERT_EQ(WaitForGateway(kEventsPath, 15).size(), 15u) << Stdout();
  ASSERT_TRUE(WaitForLog("level=error msg=\"Failed dialing AMQP server\"", 2)) << Stdout();
  ASSERT_EQ(peer_.Start(), "");  // a new peer process: it has seen nothing yet

  const json messages = WaitForAmqp(kEventsAddress, 12);
  ASSERT_EQ(messages.size(), 12u) << Stdout();
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(RootMap(messages[k])["code"], Str("E" + std::to_string(4 + k)));
    EXPECT_EQ(Sequence(messages[k]), 4 + k);
  }
  EXPECT_EQ(Rate("ToZANT_AMQP", "events_sent_nok").value_or(0), 0);
  ASSERT_TRUE(SendEvents(stream, 16, 16));
  EXPECT_EQ(WaitForAmqp(kEventsAddress, 13).size(), 13u);
  EXPECT_TRUE(ShutsDownInTime());
}

// An orderly stop during an outage writes the kept messages; the next start sends them first, in order, each
// once, with their own sequence numbers. A kept-messages file that cannot be read is set aside.
TEST_F(ShoreOutageTest, KeptMessagesOutliveAnOrderlyRestartAndADamagedFileIsSetAside) {
  ServiceSetup setup;
  setup.outage_buffer = 100;
  setup.outage_buffer_file = (dir_.Path() / "kept").string();
  ASSERT_TRUE(StartService(setup));
  {
    DiagboxStream stream(port_, "/events/stream");
    ASSERT_TRUE(SendEvents(stream, 1, 2));
    ASSERT_EQ(WaitForAmqp(kEventsAddress, 2).size(), 2u) << Stdout();
    peer_.Stop();
    ASSERT_TRUE(SendEvents(stream, 3, 6));
    ASSERT_EQ(WaitForGateway(kEventsPath, 6).size(), 6u) << Stdout();
  }
  ASSERT_TRUE(ShutsDownInTime());
  EXPECT_EQ(LogCount("msg=\"Kept 4 AMQP messages in " + setup.outage_buffer_file + " for the next start\""),
            1u)
      << Stdout();

  ASSERT_TRUE(StartService(setup));  // the peer too: a new process that has seen nothing yet
  json messages = WaitForAmqp(kEventsAddress, 4);
  ASSERT_EQ(messages.size(), 4u) << Stdout();
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(RootMap(messages[k])["code"], Str("E" + std::to_string(3 + k)));
    EXPECT_EQ(Sequence(messages[k]), 3 + k);
  }
  DiagboxStream stream(port_, "/events/stream");
  ASSERT_TRUE(SendEvents(stream, 7, 7));
  messages = WaitForAmqp(kEventsAddress, 5);
  ASSERT_EQ(messages.size(), 5u) << Stdout();
  EXPECT_EQ(Sequence(messages[4]), 1);  // the new process numbers its own messages from 1
  EXPECT_FALSE(std::filesystem::exists(setup.outage_buffer_file));
  ASSERT_TRUE(ShutsDownInTime());

  dir_.Write("kept", "damaged");
  peer_.Stop();
  ASSERT_TRUE(StartService(setup));
  EXPECT_EQ(
      LogCount("level=error msg=\"Could not read the AMQP messages kept at the last stop: set aside as " +
               setup.outage_buffer_file + ".corrupt\""),
      1u)
      << Stdout();
  EXPECT_TRUE(std::filesystem::exists(setup.outage_buffer_file + ".corrupt"));
  EXPECT_TRUE(ShutsDownInTime());
}

// A broker that takes the connection but never begins a session, or never attaches a link, is dropped after
// three requests; the gateway gets every event meanwhile, and with the outage buffer every event reaches
// the shore once the broker answers again.
TEST_F(ShoreOutageTest, ABrokerThatNeverBeginsOrNeverAttachesIsDroppedAndNeverHoldsUpTheGateway) {
  for (const std::string what : {"session", "link"}) {
    SCOPED_TRACE(what);
    ServiceSetup setup;
    setup.outage_buffer = 100;
    ASSERT_TRUE(StartService(setup));
    ASSERT_TRUE(peer_.LeaveUnanswered(what));
    if (what == "session") {
      ASSERT_TRUE(peer_.CloseConnections());  // the next connection gets no session
    }
    const std::size_t documents = GatewayRequests(kEventsPath).size();
    DiagboxStream stream(port_, "/events/stream");
    ASSERT_TRUE(SendEvents(stream, 1, 10));
    EXPECT_EQ(WaitForGateway(kEventsPath, documents + 10).size(), documents + 10) << Stdout();
    ASSERT_TRUE(PollUntil(
        [&] {
          return LogCount("level=error msg=\"The AMQP peer answered none of the last 3 requests in time") > 0;
        },
        kHangDeadline))
        << Stdout();
    ASSERT_TRUE(peer_.LeaveUnanswered("none"));
    const json messages = WaitForAmqp(kEventsAddress, 10);
    ASSERT_EQ(messages.size(), 10u) << Stdout();
    for (int k = 0; k < 10; ++k) EXPECT_EQ(Sequence(messages[k]), 1 + k);
    EXPECT_EQ(Rate("ToZANT_AMQP", "events_sent_nok").value_or(0), 0);
    EXPECT_TRUE(ShutsDownInTime());
    peer_.Stop();
  }
}

// A link that comes and goes, as in a train's tunnels: without an outage buffer, the events written while
// the broker is up reach the shore in every window, however long the back-off has grown while it was down.
TEST_F(ShoreOutageTest, EventsOfEveryWindowOfALinkThatComesAndGoesReachTheShore) {
  ASSERT_TRUE(StartService({}));
  DiagboxStream stream(port_, "/events/stream");
  int next = 1;
  // Writes one event a second for `count` seconds.
  const auto write_for = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      if (!SendEvents(stream, next, next)) return false;
      ++next;
      PollUntil([&] { return std::chrono::steady_clock::now() >= due; });
    }
    return true;
  };
  for (int window = 0; window < 2; ++window) {
    SCOPED_TRACE(window);
    peer_.Stop();
    ASSERT_TRUE(write_for(8));  // down: the back-off grows
    ASSERT_EQ(peer_.Start(), "");
    const auto up = std::chrono::steady_clock::now();
    ASSERT_TRUE(PollUntil([&] { return std::chrono::steady_clock::now() >= up + seconds(1); }));
    const int first = next;
    ASSERT_TRUE(write_for(3));  // up: each of these arrives
    const json messages = WaitForAmqp(kEventsAddress, 3);
    ASSERT_EQ(messages.size(), 3u) << Stdout();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(RootMap(messages[k])["code"], Str("E" + std::to_string(first + k)));
  }
  EXPECT_EQ(WaitForGateway(kEventsPath, next - 1).size(), static_cast<std::size_t>(next - 1));
  EXPECT_TRUE(ShutsDownInTime());
}

}  // namespace
}  // namespace qel::testing::e2e
