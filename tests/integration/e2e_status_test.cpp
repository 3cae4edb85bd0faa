// The operator's view of the running service: GET /statusz (JSON) and `qel_kvor -status`, in the three
// states an operator meets: healthy, the broker down, the broker refusing the login.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e_fixture.hpp"

namespace qel::testing::e2e {
namespace {

class StatusTest : public EndToEndTest {
 protected:
  // `qel_kvor -status` run against the service's configuration: its exit status and what it printed.
  struct StatusRun {
    int exit_code = -1;
    std::string out;
    std::string err;
  };
  StatusRun RunStatusCommand() {
    const std::filesystem::path output = dir_.Path() / ("status-" + std::to_string(++runs_));
    std::filesystem::create_directories(output);
    ChildProcess command({KvorBinary(), "-status", "-config", (dir_.Path() / "qel_kvor.yml").string()}, {},
                         {}, output);
    StatusRun run;
    run.exit_code = command.ExitCode();
    run.out = command.Stdout();
    run.err = command.Stderr();
    return run;
  }

  json Status() { return json::parse(Get("/statusz").body, nullptr, false); }

  // Polls the page until `done` holds for it; returns the last page.
  json WaitForStatus(const std::function<bool(const json&)>& done) {
    json page;
    PollUntil([&] {
      page = Status();
      return !page.is_discarded() && done(page);
    });
    return page;
  }

  int runs_ = 0;
};

TEST_F(StatusTest, HealthyServiceShowsWhatWentWhere) {
  ServiceSetup setup;
  setup.measurements = "200ms";
  ASSERT_TRUE(StartService(setup));
  DiagboxStream events(port_, "/events/stream");
  ASSERT_TRUE(events.Send("E1,1700000000000,,,,x,,1\n\n"));
  ASSERT_TRUE(events.Send("not an event\n\n"));
  DiagboxStream variables(port_, "/variables/stream");
  ASSERT_TRUE(variables.Send("MPU_CDateTimeSec,1700000000,1700000000000\n"));
  ASSERT_EQ(WaitForAmqp(kEventsAddress, 1).size(), 1u) << Stdout();

  // Every count settles a moment after what it counts: the page is read once they all have.
  const json page = WaitForStatus([](const json& p) {
    bool events_sent = false;
    for (const json& address : p["amqp"]["addresses"]) {
      events_sent = events_sent || (address["address"] == kEventsAddress && address["sent"] == 1);
    }
    return events_sent && p["amqp"]["messages"]["events"]["sent"] == 1 && p["vx"]["sent"] >= 2 &&
           p["streams"]["events"]["lines"] == 1 && p["streams"]["events"]["errors"] == 1 &&
           p["measurements"]["last_cycle"].is_string();
  });
  ASSERT_FALSE(page.is_discarded());
  EXPECT_EQ(page["healthy"], true) << page.dump();
  EXPECT_EQ(page["ready"], true);
  EXPECT_EQ(page["readiness_conditions"], json({{"AMQP", true}, {"Service", true}, {"VX", true}}));
  EXPECT_EQ(page["amqp"]["state"], "connected");
  EXPECT_EQ(page["amqp"]["endpoint"], peer_.Url());
  EXPECT_EQ(page["amqp"]["last_error"], nullptr);
  const json& events_address = page["amqp"]["addresses"][0];
  EXPECT_EQ(events_address["address"], kEventsAddress);
  EXPECT_EQ(events_address["sent"], 1);
  EXPECT_EQ(events_address["failed"], 0);
  EXPECT_EQ(page["amqp"]["messages"]["events"], json({{"sent", 1}, {"failed", 0}}));
  EXPECT_EQ(page["vx"]["breaker"], "closed");
  EXPECT_GE(page["vx"]["sent"], 2);  // the start-up probe and the event at least
  EXPECT_EQ(page["vx"]["failed"], 0);
  EXPECT_EQ(page["streams"]["events"]["state"], "open");
  EXPECT_EQ(page["streams"]["events"]["lines"], 1);
  EXPECT_EQ(page["streams"]["variables"]["state"], "open");
  EXPECT_EQ(page["measurements"]["enabled"], true);
  EXPECT_GE(page["uptime_seconds"], 0);

  const StatusRun run = RunStatusCommand();
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("): healthy\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("AMQP: connected (" + peer_.Url() + ")"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(std::string(kEventsAddress) + ": 1 sent, 0 failed, 0 kept"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("VX: breaker closed"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Diagbox events stream: open since"), std::string::npos) << run.out;

  EXPECT_EQ(events.Finish(), 200);
  EXPECT_TRUE(
      WaitForStatus([](const json& p) { return p["streams"]["events"]["state"] == "closed"; }).is_object());
  EXPECT_EQ(variables.Finish(), 200);
  EXPECT_TRUE(StopService());
}

TEST_F(StatusTest, BrokerDownIsNotHealthyAndSaysWhy) {
  ASSERT_TRUE(StartService({}));
  peer_.Stop();
  DiagboxStream events(port_, "/events/stream");
  ASSERT_TRUE(events.Send("E1,1700000000000,,,,x,,1\n\n"));
  ASSERT_EQ(WaitForGateway(kEventsPath, 1).size(), 1u) << Stdout();

  const json page = WaitForStatus([](const json& p) {
    return p["amqp"]["state"] == "down" && p["amqp"]["last_error"].is_string() &&
           p["amqp"]["messages"]["events"]["failed"] == 1;
  });
  EXPECT_EQ(page["healthy"], false) << page.dump();
  EXPECT_EQ(page["amqp"]["healthy"], false);
  EXPECT_EQ(page["vx"]["healthy"], true);
  EXPECT_TRUE(page["amqp"]["last_error_at"].is_string());

  const StatusRun run = RunStatusCommand();
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("NOT HEALTHY"), std::string::npos) << run.out;
  // "dialling" while the reconnect thread happens to be trying again.
  EXPECT_TRUE(run.out.find("AMQP: down") != std::string::npos ||
              run.out.find("AMQP: dialling") != std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  last error at "), std::string::npos) << run.out;

  EXPECT_EQ(events.Finish(), 200);
  EXPECT_TRUE(StopService());
}

TEST_F(StatusTest, RefusedLoginIsRefusedNotAnOutageAndLoggedOnEveryAttempt) {
  AmqpPeer broker(std::vector<AmqpPeer::Account>{{.user = "qel", .password = "right"}});
  ASSERT_EQ(broker.Start(), "");
  ServiceSetup setup;
  setup.amqp_url = "amqp://qel:wrong@127.0.0.1:" + std::to_string(broker.Port());
  ASSERT_TRUE(StartService(setup));

  const json page = WaitForStatus([](const json& p) { return p["amqp"]["state"] == "refused"; });
  EXPECT_EQ(page["amqp"]["state"], "refused") << page.dump();
  EXPECT_NE(page["amqp"]["last_error"].get<std::string>().find("amqp:unauthorized-access"), std::string::npos)
      << page.dump();
  // The password never shows.
  EXPECT_EQ(page["amqp"]["endpoint"], "amqp://qel:xxxxx@127.0.0.1:" + std::to_string(broker.Port()));
  EXPECT_EQ(page.dump().find("wrong"), std::string::npos) << page.dump();

  // Every attempt is an error line with the broker's condition, not only the first.
  auto refusals = [&] {
    const std::string out = Stdout();
    std::size_t errors = 0;
    for (std::size_t at = out.find("level=error"); at != std::string::npos;
         at = out.find("level=error", at + 1)) {
      const std::size_t end = out.find('\n', at);
      if (out.substr(at, end - at).find("amqp:unauthorized-access") != std::string::npos) ++errors;
    }
    return errors;
  };
  EXPECT_TRUE(PollUntil([&] { return refusals() >= 3; })) << Stdout();

  const StatusRun run = RunStatusCommand();
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("AMQP: refused (amqp://qel:xxxxx@"), std::string::npos) << run.out;
  EXPECT_TRUE(StopService());
}

TEST_F(StatusTest, StatusCommandSaysWhenNoServiceAnswers) {
  port_ = FreePort();
  ServiceSetup setup;
  setup.amqp = false;
  dir_.Write("qel_kvor.yml", Config(setup));
  const StatusRun run = RunStatusCommand();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("the service does not answer on 127.0.0.1 port"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qel::testing::e2e
