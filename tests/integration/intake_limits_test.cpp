// The intake against clients that misbehave, on the real binary with small limits: each row of the table
// is an attack and the answer it must get; after every row the service still answers /livez and forwards
// a normal counter snapshot to the gateway, and nothing of an attack ever reaches the gateway. Two client
// addresses are allowed (127.0.0.1, the Diagbox of the rows, and 127.0.0.2, another device on the
// train's network); 127.0.0.3 is not.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service_test_fixture.hpp"
#include "testing/fake_gateway.hpp"
#include "testing/http_client.hpp"

namespace {

using qel::testing::Client;
using qel::testing::FreePort;
using qel::testing::kDeadline;
using qel::testing::LoopbackAddress;
using qel::testing::Response;

constexpr std::string_view kCountersPath = "/v2/trainsystemsmonitoringdataperformancecounters";
// The texts the attacks put into counter names; none may ever reach the gateway.
const std::vector<std::string> kAttackTexts = {"smuggled", "truncated", "capped",
                                               "slowbody", "oversized", "denied"};

std::string Snapshot(std::string_view body) {
  return "POST /counters/snapshot HTTP/1.1\r\nHost: diagbox\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// True when nothing arrives on the client's connection (no answer, no close) for `time`.
bool SilentFor(const Client& client, std::chrono::milliseconds time) {
  pollfd watched{client.Fd(), POLLIN, 0};
  return ::poll(&watched, 1, static_cast<int>(time.count())) == 0;
}

class IntakeLimitsTest : public qel::testing::ServiceTest {
 protected:
  static constexpr int kCap = 8;
  static constexpr int kShare = 5;  // max_connections_per_client
  static constexpr auto kBodyTimeout = std::chrono::seconds(3);

  void SetUp() override {
    ASSERT_TRUE(gateway_.Listening());
    port_ = FreePort();
    const std::string config =
        "logging:\n  default_level: info\n  stdout_level: info\n"
        "vx:\n  host: 127.0.0.1\n  port: " +
        std::to_string(gateway_.Port()) +
        "\n  timeout: 2s\n"
        "service_endpoint:\n  address: 127.0.0.1\n  port: " +
        std::to_string(port_) + "\n  max_connections: " + std::to_string(kCap) +
        "\n  max_connections_per_client: " + std::to_string(kShare) +
        "\n  header_timeout: 1s\n  body_timeout: 3s\n  max_body_bytes: 65536\n"
        "  allowed_clients:\n    - 127.0.0.1\n    - 127.0.0.2\n";
    service_ = Start(config, {{"ZANT_RSU_KVOR_AMQP_CLIENT_DISABLED", "true"}});
    ASSERT_TRUE(service_->WaitForStdout("Started qel_kvor")) << service_->Stdout();
  }

  void TearDown() override {
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->ExitCode(), 0) << service_->Stdout();
  }

  std::unique_ptr<Client> Connect(const std::string& source = {}) {
    auto client = std::make_unique<Client>(LoopbackAddress(port_), 0, source);
    EXPECT_TRUE(client->Connected());
    return client;
  }

  // Polls /livez until it answers 200 or the deadline passes.
  bool LiveAnswers(const std::string& source = {}) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      auto client = Connect(source);
      if (client->Send("GET /livez HTTP/1.1\r\nHost: x\r\n\r\n") && client->ReadResponse().status == 200) {
        return true;
      }
    }
    return false;
  }

  // True once the gateway has received a counters document containing `text`.
  bool GatewayGot(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (GatewayHas(text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling interval
    }
    return false;
  }

  bool GatewayHas(std::string_view text) const {
    for (const auto& request : gateway_.Requests()) {
      if (request.path == kCountersPath && request.body.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // A normal snapshot is answered 200 and forwarded.
  void ExpectNormalSnapshotForwarded(const std::string& name) {
    auto client = Connect();
    ASSERT_TRUE(client->Send(Snapshot(name + ",1,x\n")));
    EXPECT_EQ(client->ReadResponse().status, 200);
    EXPECT_TRUE(GatewayGot(name)) << name;
  }

  // Holds a snapshot request whose body is half sent from `source`, and waits until it is served (a
  // request thread reads its body): it then counts towards the caps.
  std::unique_ptr<Client> HoldHalfSentBody(const std::string& source = {}) {
    auto client = Connect(source);
    EXPECT_TRUE(client->Send(
        "POST /counters/snapshot HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\ncapped,1,x\n"));
    return client;
  }

  // Asks with an empty snapshot from `source` until one is refused 503 (the held requests reach their
  // threads in their own time); the refusal, or the last answer.
  Response AskUntilRefused(const std::string& source = {}) {
    Response answer;
    for (auto deadline = std::chrono::steady_clock::now() + kDeadline;
         answer.status != 503 && std::chrono::steady_clock::now() < deadline;) {
      auto client = Connect(source);
      if (!client->Send(Snapshot(""))) break;
      answer = client->ReadResponse();
    }
    return answer;
  }

  platform::vx::client::testing::FakeGateway gateway_;
  int port_ = 0;
  std::unique_ptr<qel::testing::ChildProcess> service_;
};

TEST_F(IntakeLimitsTest, AttacksAreAnsweredAndTheIntakeGoesOn) {
  struct Row {
    std::string attack;
    std::function<void()> run;  // performs the attack and checks its answer
  };
  const std::vector<Row> rows = {
      {"idle connections beyond the cap take no place",
       [&] {
         std::vector<std::unique_ptr<Client>> idle;
         for (int i = 0; i < 3 * kCap; ++i) idle.push_back(Connect());
         EXPECT_TRUE(LiveAnswers());
         ExpectNormalSnapshotForwarded("idleok");
       }},
      {"requests beyond the cap get 503 while health answers",
       [&] {
         // Both addresses within their share, together at the cap.
         std::vector<std::unique_ptr<Client>> busy;
         for (int i = 0; i < kCap; ++i)
           busy.push_back(HoldHalfSentBody(i % 2 == 0 ? "127.0.0.1" : "127.0.0.2"));
         const Response refused = AskUntilRefused();
         EXPECT_EQ(refused.status, 503);
         EXPECT_EQ(refused.body, R"({"error":"[ERROR] too many connections"})");
         EXPECT_EQ(refused.Header("connection"), "close");
         EXPECT_TRUE(LiveAnswers());
         // The operator's status page is answered at once too, like the health paths.
         auto status = Connect();
         ASSERT_TRUE(status->Send("GET /statusz HTTP/1.1\r\nHost: x\r\n\r\n"));
         EXPECT_EQ(status->ReadResponse().status, 200);
         EXPECT_TRUE(service_->WaitForStdout("HTTP requests refused: too many connections"));
       }},
      {"one address beyond its share gets 503 while the others' snapshots and streams are served",
       [&] {
         std::vector<std::unique_ptr<Client>> held;
         for (int i = 0; i < kShare; ++i) held.push_back(HoldHalfSentBody("127.0.0.2"));
         const Response refused = AskUntilRefused("127.0.0.2");
         EXPECT_EQ(refused.status, 503);
         EXPECT_EQ(refused.body, R"({"error":"[ERROR] too many connections"})");
         EXPECT_EQ(refused.Header("connection"), "close");
         // Within its own share, the Diagbox's address is served: a snapshot and a new stream.
         ExpectNormalSnapshotForwarded("shareok");
         auto stream = Connect();
         ASSERT_TRUE(
             stream->Send("POST /events/stream HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
         ASSERT_TRUE(stream->Send("0\r\n\r\n"));
         EXPECT_EQ(stream->ReadResponse().status, 200);
         EXPECT_TRUE(service_->WaitForStdout("HTTP requests refused: too many connections from one client"));
         EXPECT_NE(service_->Stdout().find("client=127.0.0.2"), std::string::npos) << service_->Stdout();
       }},
      {"slow request head gets 408",
       [&] {
         auto client = Connect();
         ASSERT_TRUE(client->Send("POST /counters/snapshot HTTP/1.1\r\nHo"));
         Response response = client->ReadResponse();
         EXPECT_EQ(response.status, 408);
         EXPECT_EQ(response.body, R"({"error":"[ERROR] request head timed out"})");
         EXPECT_TRUE(client->ServerClosed());
       }},
      {"slow snapshot body gets 408",
       [&] {
         auto client = Connect();
         ASSERT_TRUE(client->Send(
             "POST /counters/snapshot HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\nslowbody,1,x\n"));
         Response response = client->ReadResponse();
         EXPECT_EQ(response.status, 408);
         EXPECT_EQ(response.body, R"({"error":"[ERROR] request body timed out"})");
       }},
      {"oversized snapshot by its length gets 413 before its body",
       [&] {
         auto client = Connect();
         ASSERT_TRUE(
             client->Send("POST /counters/snapshot HTTP/1.1\r\nHost: x\r\nContent-Length: 65537\r\n\r\n"));
         Response response = client->ReadResponse();
         EXPECT_EQ(response.status, 413);
         EXPECT_EQ(response.body, R"({"error":"[ERROR] request body too large"})");
       }},
      {"oversized chunked snapshot gets 413",
       [&] {
         auto client = Connect();
         ASSERT_TRUE(client->Send(
             "POST /counters/snapshot HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
         std::string lines;
         for (int i = 0; lines.size() < 70 * 1024; ++i) lines += "oversized" + std::to_string(i) + ",1,x\n";
         ASSERT_TRUE(client->Send(fmt::format("{:x}\r\n", lines.size()) + lines + "\r\n0\r\n\r\n"));
         EXPECT_EQ(client->ReadResponse().status, 413);
       }},
      {"transfer codings other than chunked get 501 and smuggle nothing",
       [&] {
         for (const std::string coding : {"xchunked", "chunked, identity", "identity"}) {
           SCOPED_TRACE(coding);
           auto client = Connect();
           ASSERT_TRUE(client->Send("POST /counters/snapshot HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " +
                                    coding + "\r\n\r\n" + Snapshot("smuggled,1,x\n")));
           Response response = client->ReadResponse();
           EXPECT_EQ(response.status, 501);
           EXPECT_EQ(response.Header("connection"), "close");
           EXPECT_TRUE(client->ServerClosed());
         }
       }},
      {"snapshot whose body ends early is not forwarded",
       [&] {
         auto client = Connect();
         ASSERT_TRUE(
             client->Send("POST /counters/snapshot HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"
                          "truncated,1,x\ntruncated2,2,y\n"));
         ::shutdown(client->Fd(), SHUT_WR);
         EXPECT_NE(client->ReadResponse().status, 200);
         EXPECT_TRUE(client->ServerClosed());
       }},
      {"client not allowed gets 403 on the Diagbox routes and the status page but health",
       [&] {
         auto client = Connect("127.0.0.3");
         ASSERT_TRUE(client->Send(Snapshot("denied,1,x\n")));
         Response response = client->ReadResponse();
         EXPECT_EQ(response.status, 403);
         EXPECT_EQ(response.body, R"({"error":"[ERROR] client not allowed"})");
         auto status = Connect("127.0.0.3");
         ASSERT_TRUE(status->Send("GET /statusz HTTP/1.1\r\nHost: x\r\n\r\n"));
         EXPECT_EQ(status->ReadResponse().status, 403);
         EXPECT_TRUE(LiveAnswers("127.0.0.3"));
       }},
      {"a silent stream is not timed out",
       [&] {
         auto stream = Connect();
         ASSERT_TRUE(
             stream->Send("POST /events/stream HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
         // Longer than both time-outs, the head's and the body's.
         EXPECT_TRUE(SilentFor(*stream, kBodyTimeout + std::chrono::milliseconds(500)));
         ASSERT_TRUE(stream->Send("0\r\n\r\n"));
         EXPECT_EQ(stream->ReadResponse().status, 200);
       }},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attack);
    row.run();
    EXPECT_TRUE(LiveAnswers());
    ExpectNormalSnapshotForwarded("normal" + std::to_string(index++));
  }
  for (const std::string& text : kAttackTexts) EXPECT_FALSE(GatewayHas(text)) << text;
}

}  // namespace
