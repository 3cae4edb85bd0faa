#include "platform/amqp/amqp_connection.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/amqp/designation.hpp"
#include "platform/amqp/message_builder.hpp"
#include "platform/base/mutex.hpp"
#include "platform/logging/output.hpp"
#include "testing/amqp_peer.hpp"
#include "testing/capture_sink.hpp"
#include "testing/pipe_body.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_certificates.hpp"

namespace platform::amqp {
namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;

constexpr char kUser[] = "sender";
constexpr char kPassword[] = "s3cret-Pa55";
constexpr char kEvents[] = "pubsub/zant/toshore/1234/qel/events/v1";
const Clock::time_point kTenOClock = Clock::time_point(std::chrono::seconds(1709287200));  // 10:00:00Z

// A value as the peer reports it: its AMQP type and its value.
json T(const std::string& type, json value) { return json{{"type", type}, {"value", std::move(value)}}; }
json Pair(json key, json value) { return json::array({std::move(key), std::move(value)}); }

// The "sequence" application property of a message as the peer reports it.
std::string SequenceOf(const json& message) {
  for (const json& pair : message["application_properties"]) {
    if (pair[0]["value"] == "sequence") return pair[1]["value"];
  }
  return "";
}

Message Envelope(const std::string& address, Value payload, std::int64_t sequence = 1) {
  base::Result<Message> message = NewMessageBuilder()
                                      .WithSubject(address)
                                      .WithCreationTimestamp(kTenOClock)
                                      .WithExpiration(std::chrono::minutes(10))
                                      .WithProperty("x-generated-by", "qel_kvor")
                                      .WithProperty("sequence", sequence)
                                      .WithProperty("designation", Designation("1234"))
                                      .WithPayload(std::move(payload))
                                      .Build();
  return *message;
}

class AmqpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::CaptureLogger(log_, logging::Level::kTrace, logging::LineForm::kText);
    ASSERT_EQ(peer_.Start(), "");
  }
  void TearDown() override { logging::ResetLogger(); }

  Config Plain() const { return Config{peer_.Url(), "SASL", kUser, kPassword, ""}; }

  std::shared_ptr<Connection> Connect(const Config& config) {
    base::Result<std::shared_ptr<Connection>> connection = NewAmqpConnection(config);
    EXPECT_TRUE(connection) << connection.error().Text();
    return connection ? *connection : nullptr;
  }

  // Gets the sender for `address` and sends one envelope to it.
  base::Result<void> SendTo(Connection& connection, const std::string& address, std::int64_t sequence = 1) {
    base::Result<std::shared_ptr<Sender>> sender = connection.GetSender(address);
    if (!sender) return base::Fail(sender.error());
    return (*sender)->Send(Envelope(address, Map{{"n", sequence}}, sequence));
  }

  // Sends until a send succeeds (the connection comes back in the background) or `within` has passed.
  base::Result<void> SendOnceConnected(Connection& connection, const std::string& address,
                                       std::chrono::seconds within = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    base::Result<void> sent;
    while (!(sent = SendTo(connection, address)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return sent;
  }

  // Waits until the log holds `text` `count` times.
  bool WaitForLogged(const std::string& text, std::size_t count = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Occurrences(text) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::size_t Occurrences(const std::string& text) const {
    std::size_t count = 0;
    for (const std::string& line : log_->Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

  std::string Logged() const {
    std::string all;
    for (const std::string& line : log_->Lines()) all += line;
    return all;
  }

  // A connection to the peer whose outage buffer keeps `capacity` messages; what it drops is in Dropped().
  std::shared_ptr<Connection> ConnectWithBuffer(std::int64_t capacity, std::string kept_file = "") {
    Config config = Plain();
    config.outage_buffer = capacity;
    config.outage_buffer_file = std::move(kept_file);
    base::Result<std::shared_ptr<Connection>> made =
        NewAmqpConnection(config, [this](std::string_view subtitle) EXCLUDES(dropped_mutex_) {
          base::MutexLock lock(dropped_mutex_);
          dropped_.emplace_back(subtitle);
        });
    EXPECT_TRUE(made) << made.error().Text();
    return made ? *made : nullptr;
  }

  std::vector<std::string> Dropped() const EXCLUDES(dropped_mutex_) {
    base::MutexLock lock(dropped_mutex_);
    return dropped_;
  }

  const std::shared_ptr<logging::CaptureSink> log_ = std::make_shared<logging::CaptureSink>();
  qel::testing::AmqpPeer peer_{{{kUser, kPassword}}};
  mutable base::Mutex dropped_mutex_;
  std::vector<std::string> dropped_ GUARDED_BY(dropped_mutex_);
};

// An envelope numbered `sequence` that expires `expires_in` from now.
Message Fresh(std::int64_t sequence, Clock::duration expires_in = std::chrono::minutes(10)) {
  Message message = Envelope(kEvents, "kept", sequence);
  message.properties->absolute_expiry_time =
      std::chrono::floor<std::chrono::milliseconds>(Clock::now() + expires_in);
  return message;
}

TEST_F(AmqpConnectionTest, EnvelopeAndBodyArriveWithTheirAmqpTypes) {
  std::shared_ptr<Connection> connection = Connect(Plain());
  ASSERT_TRUE(connection);
  base::Result<std::shared_ptr<Sender>> sender = connection->GetSender(kEvents);
  ASSERT_TRUE(sender) << sender.error().Text() << Logged();

  const Map root = {
      {"text", "h\xc3\xa9llo"},
      {"byte", std::int8_t{-2}},
      {"short", std::int16_t{-300}},
      {"int", std::int32_t{-70000}},
      {"long", std::int64_t{-5000000000}},
      {"ubyte", std::uint8_t{200}},
      {"ushort", std::uint16_t{60000}},
      {"uint", std::uint32_t{4000000000}},
      {"ulong", std::uint64_t{18446744073709551615u}},
      {"float", 1.5f},
      {"double", 0.1},
      {"bool", true},
      {"binary", Binary{std::string("\x00\xff", 2)}},
      {"null", Value()},
      {"list", List{Value("a"), Value(std::int32_t{1})}},
      {"map", Map{{"inner", std::uint8_t{7}}}},
  };
  ASSERT_TRUE((*sender)->Send(Envelope(kEvents, root, 42)));
  // A payload that is a list already goes out as that list.
  ASSERT_TRUE((*sender)->Send(Envelope(kEvents, List{Value("only")}, 43)));

  const json messages = peer_.WaitForMessages(2);
  ASSERT_EQ(messages.size(), 2u) << messages;
  const json& message = messages[0];
  EXPECT_EQ(message["address"], kEvents);
  // No header section: the AMQP defaults apply (not durable, priority 4, no time to live).
  EXPECT_EQ(message["sections"], json({"properties", "application-properties", "amqp-value"}));
  EXPECT_FALSE(message.contains("header"));
  EXPECT_EQ(message["properties"], json({{"subject", T("string", kEvents)},
                                         {"creation-time", T("timestamp", "1709287200000")},
                                         {"absolute-expiry-time", T("timestamp", "1709287800000")}}));
  // String keys, in the order they were set.
  EXPECT_EQ(message["application_properties"],
            json::array({Pair(T("string", "x-generated-by"), T("string", "qel_kvor")),
                         Pair(T("string", "sequence"), T("long", "42")),
                         Pair(T("string", "designation"), T("ushort", 1234))}));
  const json body = T(
      "list",
      json::array(
          {T("map",
             json::array({
                 Pair(T("string", "text"), T("string", "h\xc3\xa9llo")),
                 Pair(T("string", "byte"), T("byte", -2)),
                 Pair(T("string", "short"), T("short", -300)),
                 Pair(T("string", "int"), T("int", -70000)),
                 Pair(T("string", "long"), T("long", "-5000000000")),
                 Pair(T("string", "ubyte"), T("ubyte", 200)),
                 Pair(T("string", "ushort"), T("ushort", 60000)),
                 Pair(T("string", "uint"), T("uint", 4000000000u)),
                 Pair(T("string", "ulong"), T("ulong", "18446744073709551615")),
                 Pair(T("string", "float"), T("float", 1.5)),
                 Pair(T("string", "double"), T("double", 0.1)),
                 Pair(T("string", "bool"), T("boolean", true)),
                 Pair(T("string", "binary"), T("binary", "00ff")),
                 Pair(T("string", "null"), T("null", nullptr)),
                 Pair(T("string", "list"), T("list", json::array({T("string", "a"), T("int", 1)}))),
                 Pair(T("string", "map"), T("map", json::array({Pair(T("string", "inner"), T("ubyte", 7))}))),
             }))}));
  EXPECT_EQ(message["body"], body);
  EXPECT_EQ(messages[1]["body"], T("list", json::array({T("string", "only")})));
}

TEST_F(AmqpConnectionTest, LinksAreReusedAndOnlyPubsubAddressesCarryTheTopicCapability) {
  std::shared_ptr<Connection> connection = Connect(Plain());
  ASSERT_TRUE(connection);
  for (const std::string address : {kEvents, kEvents, "queue/measurements", "Pubsub/upper/case"}) {
    ASSERT_TRUE(connection->GetSender(address)) << address;
  }
  const json links = peer_.Links();
  ASSERT_EQ(links.size(), 3u) << links;  // the second request for the events address reuses its link
  EXPECT_EQ(links[0]["address"], kEvents);
  EXPECT_EQ(links[0]["source_capabilities"],
            json({{"type", "array"}, {"element", "symbol"}, {"value", json::array({T("symbol", "topic")})}}));
  EXPECT_EQ(links[1]["address"], "queue/measurements");
  EXPECT_EQ(links[1]["source_capabilities"], nullptr);
  EXPECT_EQ(links[2]["source_capabilities"], nullptr);  // the prefix compares case-sensitively
  for (const json& link : links) {
    // Settlement modes unset or the AMQP defaults: sender mixed (2), receiver first (0).
    const json& sender_mode = link["snd_settle_mode"];
    const json& receiver_mode = link["rcv_settle_mode"];
    EXPECT_TRUE(sender_mode["type"] == "null" || sender_mode == T("ubyte", 2)) << link;
    EXPECT_TRUE(receiver_mode["type"] == "null" || receiver_mode == T("ubyte", 0)) << link;
  }
  EXPECT_EQ(peer_.Connections().size(), 1u);
}

TEST_F(AmqpConnectionTest, AuthenticationMethods) {
  const struct {
    std::string name;
    Config config;
    std::string mechanism;
    json user;
  } cases[] = {
      {"SASL with a user", Plain(), "PLAIN", kUser},
      {"SASL anonymous, the secret unused",
       {peer_.Url(), "SASL", "anonymous", "unused", ""},
       "ANONYMOUS",
       nullptr},
      {"SASL without a credential", {peer_.Url(), "SASL", "", "", ""}, "ANONYMOUS", nullptr},
      {"ANONYMOUS: no SASL mechanism", {peer_.Url(), "ANONYMOUS", kUser, kPassword, ""}, "none", nullptr},
      {"empty: no SASL mechanism", {peer_.Url(), "", "", "", ""}, "none", nullptr},
      {"ANONYMOUS with credentials in the URL",
       {peer_.Url(kUser, kPassword), "ANONYMOUS", "", "", ""},
       "PLAIN",
       kUser},
      {"AZURESB puts the credentials into the URL",
       {peer_.Url(), "AZURESB", kUser, kPassword, ""},
       "PLAIN",
       kUser},
      {"a configured container id", {peer_.Url(), "", "", "", "qel-kvor-test"}, "none", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer_.Reset());
    std::shared_ptr<Connection> connection = Connect(c.config);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(SendTo(*connection, "queue/auth"));
    const json connections = peer_.Connections();
    ASSERT_EQ(connections.size(), 1u) << connections;
    EXPECT_EQ(connections[0]["mechanism"], c.mechanism);
    if (c.mechanism != "ANONYMOUS") {
      EXPECT_EQ(connections[0]["user"], c.user);
    }
    const std::string container_id = connections[0]["container_id"];
    if (c.config.identifier.empty()) {
      EXPECT_EQ(container_id.size(), 40u) << container_id;
    } else {
      EXPECT_EQ(container_id, c.config.identifier);
    }
    connection->Close();
  }
  EXPECT_EQ(Logged().find(kPassword), std::string::npos) << Logged();
}

TEST_F(AmqpConnectionTest, WrongPasswordFailsEveryAttemptAndIsNeverShown) {
  Config wrong = Plain();
  wrong.secret = "wr0ng-Pa55";
  std::shared_ptr<Connection> connection = Connect(wrong);  // returned although the attempt failed
  ASSERT_TRUE(connection);
  base::Result<std::shared_ptr<Sender>> sender = connection->GetSender(kEvents);
  ASSERT_FALSE(sender);
  EXPECT_EQ(sender.error().Text(), "connection failed to " + peer_.Url());

  Config azure = wrong;
  azure.authentication = "AZURESB";
  std::shared_ptr<Connection> azure_connection = Connect(azure);
  ASSERT_TRUE(azure_connection);
  sender = azure_connection->GetSender(kEvents);
  ASSERT_FALSE(sender);
  EXPECT_EQ(sender.error().Text(), "connection failed to " + peer_.Url(kUser, "xxxxx"));

  // Each refused attempt is an error line of its own, with the broker's condition.
  EXPECT_TRUE(WaitForLogged("level=error msg=\"Failed dialing AMQP server\"", 4)) << Logged();
  const std::string logged = Logged();
  EXPECT_NE(logged.find("Failed to connect to AMQP endpoint"), std::string::npos) << logged;
  EXPECT_NE(logged.find("connection failed to " + peer_.Url(kUser, "xxxxx")), std::string::npos) << logged;
  EXPECT_NE(logged.find("amqp:unauthorized-access"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("wr0ng-Pa55"), std::string::npos) << logged;
  EXPECT_TRUE(peer_.Connections().empty());
}

TEST_F(AmqpConnectionTest, TlsHandshakeWithAPlainPeerFailsCleanly) {
  const Config config{"amqps://127.0.0.1:" + std::to_string(peer_.Port()), "SASL", kUser, kPassword, ""};
  std::shared_ptr<Connection> connection = Connect(config);
  ASSERT_TRUE(connection);
  base::Result<void> sent = SendTo(*connection, kEvents);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "connection failed to " + config.url);
  EXPECT_NE(Logged().find("Failed dialing AMQP server"), std::string::npos) << Logged();
}

// TLS as brokers ashore ask for it: the broker's certificate checked against the configured CA and the
// host name, and a client certificate for brokers that identify devices by it.
TEST(AmqpTlsTest, TheBrokersCertificateIsCheckedAndAClientCertificateOfferedWhenConfigured) {
  const qel::testing::TestCertificates files;
  ASSERT_TRUE(files.Made());
  struct Case {
    std::string name;
    qel::testing::AmqpPeer::Tls peer;
    std::string ca, cert, key;  // the service's
    bool connects;
    std::string failure = "";  // what the failed dial says
  };
  const std::vector<Case> cases = {
      {"the right CA", {files["server.pem"], files["server.key"], ""}, files["ca.pem"], "", "", true},
      {"another CA",
       {files["server.pem"], files["server.key"], ""},
       files["other_ca.pem"],
       "",
       "",
       false,
       "certificate verify failed: the broker's certificate is not trusted: unable to get local issuer "
       "certificate"},
      {"a certificate for another name",
       {files["wrongname.pem"], files["wrongname.key"], ""},
       files["ca.pem"],
       "",
       "",
       false,
       "certificate verify failed: the broker's certificate does not name localhost"},
      {"a client certificate required and given",
       {files["server.pem"], files["server.key"], files["ca.pem"]},
       files["ca.pem"],
       files["client.pem"],
       files["client.key"],
       true},
      {"a client certificate required and none given",
       {files["server.pem"], files["server.key"], files["ca.pem"]},
       files["ca.pem"],
       "",
       "",
       false,
       "certificate required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto log = std::make_shared<logging::CaptureSink>();
    logging::CaptureLogger(log, logging::Level::kDebug, logging::LineForm::kText);
    qel::testing::AmqpPeer peer({{kUser, kPassword}}, c.peer);
    ASSERT_EQ(peer.Start(), "");
    Config config{"amqps://localhost:" + std::to_string(peer.Port()), "SASL", kUser, kPassword, ""};
    config.tls_ca_file = c.ca;
    config.tls_cert_file = c.cert;
    config.tls_key_file = c.key;
    ASSERT_TRUE(config.Validate()) << config.Validate().error().Text();
    base::Result<std::shared_ptr<Connection>> connection = NewAmqpConnection(config);
    ASSERT_TRUE(connection);
    base::Result<std::shared_ptr<Sender>> sender = (*connection)->GetSender(kEvents);
    const bool sent = sender && (*sender)->Send(Envelope(kEvents, "tls"));
    std::string logged;
    for (const std::string& line : log->LinesContaining("Failed dialing AMQP server")) logged += line + "\n";
    EXPECT_EQ(sent, c.connects) << logged;
    EXPECT_EQ(peer.Messages().size(), c.connects ? 1u : 0u);
    if (!c.connects) {
      EXPECT_NE(logged.find("level=error"), std::string::npos) << logged;
      EXPECT_NE(logged.find(c.failure), std::string::npos) << logged;
    }
    (*connection)->Close();
    logging::ResetLogger();
  }
}

TEST_F(AmqpConnectionTest, AzuresbWithAnUnparsableUrlGivesNoConnection) {
  const Config config{"amqp://sender:s3cret@bad host:5672", "AZURESB", kUser, kPassword, ""};
  base::Result<std::shared_ptr<Connection>> connection = NewAmqpConnection(config);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().Text(), "azuresb configuration failed");
  const std::string logged = Logged();
  EXPECT_NE(logged.find("Failed to parse AMQP Url amqp://sender:xxxxx@bad host:5672"), std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
}

TEST_F(AmqpConnectionTest, PeerDownIsDialledOnUseAndEveryFailedAttemptIsAnError) {
  peer_.Stop();
  std::shared_ptr<Connection> connection = Connect(Plain());
  ASSERT_TRUE(connection);
  EXPECT_EQ(Occurrences("Failed to connect to AMQP endpoint"), 1u);
  base::Result<void> sent = SendTo(*connection, kEvents);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "connection failed to " + peer_.Url());
  EXPECT_TRUE(sent.error().Is(kConnectionLost));

  // Every failed attempt is logged at error level, never at a lower one.
  ASSERT_TRUE(WaitForLogged("level=error msg=\"Failed dialing AMQP server\"", 3)) << Logged();
  EXPECT_EQ(Occurrences("level=debug msg=\"Failed dialing AMQP server\""), 0u) << Logged();

  // A message sent a second after the peer is back goes out at once, whatever is left of the back-off:
  // the send asks for an attempt and waits for it.
  ASSERT_EQ(peer_.Start(), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the scenario, not a synchronisation
  sent = SendTo(*connection, kEvents);
  EXPECT_TRUE(sent) << sent.error().Text() << Logged();
  EXPECT_EQ(peer_.WaitForMessages(1).size(), 1u);
  EXPECT_EQ(Occurrences("AMQP connection restored after"), 1u) << Logged();
}

TEST_F(AmqpConnectionTest, SendingResumesAfterThePeerRestarts) {
  std::shared_ptr<Connection> connection = Connect(Plain());
  ASSERT_TRUE(connection);
  base::Result<std::shared_ptr<Sender>> old_sender = connection->GetSender(kEvents);
  ASSERT_TRUE(old_sender);
  ASSERT_TRUE((*old_sender)->Send(Envelope(kEvents, "before")));

  ASSERT_EQ(peer_.Restart(), "");
  // The link belongs to the broken connection: it fails and is not retried.
  base::Result<void> lost = (*old_sender)->Send(Envelope(kEvents, "lost"));
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().Is(kConnectionLost)) << lost.error().Text();
  // The connection is dialled again in the background.
  EXPECT_TRUE(SendOnceConnected(*connection, kEvents));
  const json messages = peer_.WaitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(peer_.Connections().size(), 1u);
  EXPECT_EQ(Occurrences("Lost the AMQP connection"), 1u) << Logged();
  EXPECT_EQ(Occurrences("AMQP connection restored after"), 1u) << Logged();
}

TEST_F(AmqpConnectionTest, ConnectionClosedByThePeerIsDialledAgain) {
  std::shared_ptr<Connection> connection = Connect(Plain());
  ASSERT_TRUE(connection);
  base::Result<std::shared_ptr<Sender>> old_sender = connection->GetSender(kEvents);
  ASSERT_TRUE(old_sender);
  ASSERT_TRUE(peer_.CloseConnections());
  // Sends on the old link fail once the close has arrived: with the peer's condition when a send was on its
  // way, or as "connection failed" when the close was seen first and no new connection could be had.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  base::Result<void> sent;
  while ((sent = (*old_sender)->Send(Envelope(kEvents, "x"))) &&
         std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().Is(kConnectionLost)) << sent.error().Text();
  EXPECT_TRUE(sent.error().Text().find("amqp:connection:forced") != std::string::npos ||
              sent.error().Text().starts_with("connection failed to "))
      << sent.error().Text();

  EXPECT_TRUE(SendOnceConnected(*connection, kEvents));
  EXPECT_EQ(peer_.Connections().size(), 2u);
}

TEST_F(AmqpConnectionTest, OutcomesOfTheBroker) {
  std::shared_ptr<Connection> connection = Connect(Plain());
  ASSERT_TRUE(connection);
  const struct {
    std::string outcome;
    std::string error;  // "" for success
  } cases[] = {
      {"accept", ""},   {"release", ""},
      {"modified", ""}, {"reject", "message rejected: amqp:precondition-failed: rejected by the test peer"},
      {"accept", ""},  // the link is still usable after a rejection
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    ASSERT_TRUE(peer_.SetOutcome(c.outcome));
    base::Result<void> sent = SendTo(*connection, kEvents);
    if (c.error.empty()) {
      EXPECT_TRUE(sent) << sent.error().Text();
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().Text(), c.error);
    }
  }
  EXPECT_EQ(peer_.Links().size(), 1u);
}

TEST_F(AmqpConnectionTest, UnsettledMessageTimesOutAndTheLinkStaysCached) {
  std::shared_ptr<Connection> connection = Connect(Plain());
  ASSERT_TRUE(connection);
  ASSERT_TRUE(peer_.SetOutcome("never"));
  base::Result<void> sent = SendTo(*connection, kEvents);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "message not settled within 5s");

  ASSERT_TRUE(peer_.SetOutcome("accept"));
  EXPECT_TRUE(SendTo(*connection, kEvents));
  EXPECT_EQ(peer_.Links().size(), 1u);
}

TEST_F(AmqpConnectionTest, PeerThatStopsSettlingIsDroppedAfterThreeTimeOutsAndDialledAgain) {
  std::shared_ptr<Connection> connection = Connect(Plain());
  ASSERT_TRUE(connection);
  ASSERT_TRUE(peer_.SetOutcome("never"));
  for (int i = 0; i < kUnansweredBeforeReconnect; ++i) {
    base::Result<void> sent = SendTo(*connection, kEvents);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().Is(kNotSettled)) << sent.error().Text();
  }
  ASSERT_TRUE(peer_.SetOutcome("accept"));
  EXPECT_TRUE(SendOnceConnected(*connection, kEvents));
  EXPECT_EQ(peer_.Connections().size(), 2u);
  EXPECT_EQ(Occurrences("answered none of the last 3 requests in time"), 1u) << Logged();
}

// An orderly stop during an outage writes what the buffer keeps; the next start sends it first, in order,
// each message once, and never one that expired meanwhile.
TEST_F(AmqpConnectionTest, KeptMessagesOutliveARestartAndGoOutFirst) {
  const qel::testing::TempDir dir;
  const std::string kept_file = (dir.Path() / "kept").string();
  peer_.Stop();
  std::shared_ptr<Connection> first = ConnectWithBuffer(10, kept_file);
  ASSERT_TRUE(first);
  const auto expires_soon = std::chrono::milliseconds(300);
  for (const Message& message : {Fresh(1), Fresh(2, expires_soon), Fresh(3)}) {
    base::Result<std::shared_ptr<Sender>> sender = first->GetSender(kEvents);
    ASSERT_TRUE(sender && (*sender)->Send(message));
  }
  const auto kept_at = Clock::now();
  first->Close();
  EXPECT_EQ(Occurrences("Kept 3 AMQP messages in " + kept_file + " for the next start"), 1u) << Logged();
  EXPECT_EQ(Occurrences("discarded"), 0u);
  ASSERT_TRUE(std::filesystem::exists(kept_file));

  ASSERT_TRUE(qel::testing::Eventually([&] { return Clock::now() > kept_at + expires_soon; }));
  ASSERT_EQ(peer_.Start(), "");
  std::shared_ptr<Connection> second = ConnectWithBuffer(10, kept_file);
  ASSERT_TRUE(second);
  base::Result<std::shared_ptr<Sender>> sender = second->GetSender(kEvents);
  ASSERT_TRUE(sender && (*sender)->Send(Fresh(4)));  // a new message queues behind the kept ones
  ASSERT_TRUE(qel::testing::Eventually([&] { return peer_.Messages().size() >= 3; })) << Logged();
  std::vector<std::string> sequences;
  for (const json& message : peer_.Messages()) sequences.push_back(SequenceOf(message));
  EXPECT_EQ(sequences, (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_EQ(Dropped(), std::vector<std::string>{"outage_buffer_expired"});
  EXPECT_EQ(Occurrences("Read 2 AMQP messages kept at the last stop from " + kept_file +
                        " (1 expired and dropped)"),
            1u);
  EXPECT_FALSE(std::filesystem::exists(kept_file));
}

TEST_F(AmqpConnectionTest, AKeptMessagesFileThatCannotBeReadIsSetAsideAndTheConnectionStarts) {
  const qel::testing::TempDir dir;
  const std::string kept_file = dir.Write("kept", "QELKVOR KEPT AMQP MESSAGES 1\ncut short");
  std::shared_ptr<Connection> connection = ConnectWithBuffer(10, kept_file);
  ASSERT_TRUE(connection);
  EXPECT_EQ(
      Occurrences("level=error msg=\"Could not read the AMQP messages kept at the last stop: set aside as " +
                  kept_file + ".corrupt\""),
      1u)
      << Logged();
  EXPECT_FALSE(std::filesystem::exists(kept_file));
  EXPECT_TRUE(std::filesystem::exists(kept_file + ".corrupt"));
  EXPECT_TRUE(SendTo(*connection, kEvents));
}

// A peer that takes the connection but answers no begin, or no attach, is dropped after three requests
// in a row and dialled again, like one that stops settling.
TEST_F(AmqpConnectionTest, PeerThatLeavesSessionsOrLinksUnansweredIsDroppedAfterThreeAndDialledAgain) {
  for (const std::string what : {"session", "link"}) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(peer_.Reset());
    log_->Clear();
    ASSERT_TRUE(peer_.LeaveUnanswered(what));
    std::shared_ptr<Connection> connection = Connect(Plain());
    ASSERT_TRUE(connection);
    // Sends ask for attempts (sessions) or attach links, each left without an answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Occurrences("answered none of the last 3 requests in time") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      ASSERT_FALSE(SendTo(*connection, kEvents));
    }
    EXPECT_EQ(Occurrences("level=error msg=\"The AMQP peer answered none of the last 3 requests in time"), 1u)
        << Logged();
    const std::size_t connections_before = peer_.Connections().size();
    ASSERT_TRUE(peer_.LeaveUnanswered("none"));
    EXPECT_TRUE(SendOnceConnected(*connection, kEvents, std::chrono::seconds(30)));
    EXPECT_GT(peer_.Connections().size(), connections_before);
    EXPECT_EQ(peer_.Messages().size(), 1u);
    connection->Close();
  }
}

// With the outage buffer, a message whose link does not attach is kept and sent once one does.
TEST_F(AmqpConnectionTest, OutageBufferKeepsAMessageWhoseLinkDoesNotAttach) {
  ASSERT_TRUE(peer_.LeaveUnanswered("link"));
  std::shared_ptr<Connection> connection = ConnectWithBuffer(10);
  ASSERT_TRUE(connection);
  base::Result<std::shared_ptr<Sender>> sender = connection->GetSender(kEvents);
  ASSERT_TRUE(sender) << sender.error().Text();
  ASSERT_TRUE((*sender)->Send(Fresh(7)));
  ASSERT_TRUE(WaitForLogged("answered none of the last 3 requests in time")) << Logged();
  ASSERT_TRUE(peer_.LeaveUnanswered("none"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (peer_.Messages().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const json messages = peer_.Messages();
  ASSERT_EQ(messages.size(), 1u) << Logged();
  EXPECT_EQ(SequenceOf(messages[0]), "7");
  EXPECT_TRUE(Dropped().empty());
}

TEST_F(AmqpConnectionTest, OutageBufferSendsKeptMessagesInOrderOnceBackAndNeverAnExpiredOne) {
  peer_.Stop();
  std::shared_ptr<Connection> connection = ConnectWithBuffer(3);
  ASSERT_TRUE(connection);
  // While down, sends succeed for the caller: the messages wait in the buffer.
  base::Result<std::shared_ptr<Sender>> sender = connection->GetSender(kEvents);
  ASSERT_TRUE(sender) << sender.error().Text();
  ASSERT_TRUE((*sender)->Send(Fresh(0)));                            // pushed out by the fourth
  ASSERT_TRUE((*sender)->Send(Fresh(1, -std::chrono::seconds(1))));  // expired before it could leave
  ASSERT_TRUE((*sender)->Send(Fresh(2)));
  ASSERT_TRUE((*sender)->Send(Fresh(3)));

  ASSERT_EQ(peer_.Start(), "");
  const json messages = peer_.WaitForMessages(2);
  ASSERT_EQ(messages.size(), 2u) << messages;
  EXPECT_EQ(SequenceOf(messages[0]), "2");
  EXPECT_EQ(SequenceOf(messages[1]), "3");
  // A send right after goes out behind the kept ones (it may still meet the buffer while the last kept
  // message is being settled).
  EXPECT_TRUE((*sender)->Send(Fresh(4)));
  EXPECT_EQ(peer_.WaitForMessages(3).size(), 3u);
  EXPECT_EQ(Dropped(), (std::vector<std::string>{"outage_buffer_overflow", "outage_buffer_expired"}));
}

// A kept message that the peer answers by dropping the connection, each time it is sent, is dropped after
// the third time, logged and counted; the messages behind it go out in order.
TEST_F(AmqpConnectionTest, AKeptMessageThatLosesTheConnectionThreeTimesIsDroppedAndTheRestGoOut) {
  std::shared_ptr<Connection> connection = ConnectWithBuffer(10);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(peer_.CloseOnSequence(2));
  for (std::int64_t sequence = 1; sequence <= 4; ++sequence) {
    base::Result<std::shared_ptr<Sender>> sender = connection->GetSender(kEvents);
    ASSERT_TRUE(sender) << sender.error().Text();
    base::Result<void> sent = (*sender)->Send(Fresh(sequence));
    EXPECT_TRUE(sent) << sequence << ": " << sent.error().Text();  // kept when it could not go out
  }
  const json messages = peer_.WaitForMessages(3);
  ASSERT_EQ(messages.size(), 3u) << messages << Logged();
  EXPECT_EQ(SequenceOf(messages[0]), "1");
  EXPECT_EQ(SequenceOf(messages[1]), "3");
  EXPECT_EQ(SequenceOf(messages[2]), "4");
  EXPECT_EQ(Occurrences("level=error msg=\"Dropped the AMQP message for " + std::string(kEvents) +
                        " with sequence number 2: the connection was lost 3 times while sending it\""),
            1u)
      << Logged();
  EXPECT_EQ(Dropped(), std::vector<std::string>{"outage_buffer_connection_lost"});
}

TEST_F(AmqpConnectionTest, DetachedLinkIsReplacedByTheNextGetSender) {
  std::shared_ptr<Connection> connection = Connect(Plain());
  ASSERT_TRUE(connection);
  ASSERT_TRUE(peer_.SetOutcome("detach"));
  base::Result<void> sent = SendTo(*connection, kEvents);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(),
            "link detached by the peer: amqp:link:detach-forced: detached by the test peer");

  ASSERT_TRUE(peer_.SetOutcome("accept"));
  EXPECT_TRUE(SendTo(*connection, kEvents));
  EXPECT_EQ(peer_.Links().size(), 2u);
  EXPECT_EQ(peer_.Connections().size(), 1u);  // the connection and session were kept
}

TEST_F(AmqpConnectionTest, ConcurrentSendersShareOneLink) {
  std::shared_ptr<Connection> connection = Connect(Plain());
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->GetSender(kEvents));
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<int> failures(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          if (!SendTo(*connection, kEvents, t * kEach + i)) ++failures[t];
        }
      });
    }
  }
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_EQ(peer_.WaitForMessages(kThreads * kEach).size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(peer_.Links().size(), 1u);
}

TEST_F(AmqpConnectionTest, ThreadsAskingForANewAddressAtOnceAttachOneLink) {
  std::shared_ptr<Connection> connection = Connect(Plain());
  ASSERT_TRUE(connection);
  constexpr int kRounds = 20;
  constexpr int kThreads = 3;
  for (int round = 0; round < kRounds; ++round) {
    const std::string address = "queue/race-" + std::to_string(round);
    std::latch start(kThreads);
    std::vector<int> got(kThreads, 0);
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          got[t] = connection->GetSender(address).has_value();
        });
      }
    }
    EXPECT_EQ(got, std::vector<int>(kThreads, 1)) << address;
  }
  std::map<std::string, int> links_per_address;
  for (const json& link : peer_.Links()) ++links_per_address[link["address"].get<std::string>()];
  EXPECT_EQ(links_per_address.size(), std::size_t{kRounds});
  for (const auto& [address, links] : links_per_address) EXPECT_EQ(links, 1) << address;
}

TEST_F(AmqpConnectionTest, CloseEndsEverything) {
  std::shared_ptr<Connection> connection = Connect(Plain());
  ASSERT_TRUE(connection);
  base::Result<std::shared_ptr<Sender>> sender = connection->GetSender(kEvents);
  ASSERT_TRUE(sender);
  connection->Close();
  connection->Close();
  EXPECT_EQ(Logged().find("Failed to close"), std::string::npos) << Logged();
  base::Result<std::shared_ptr<Sender>> after = connection->GetSender(kEvents);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().Text(), "connection closed");
  EXPECT_FALSE((*sender)->Send(Envelope(kEvents, "late")));
}

TEST_F(AmqpConnectionTest, SenderCloseDetachesTheLink) {
  std::shared_ptr<Connection> connection = Connect(Plain());
  ASSERT_TRUE(connection);
  base::Result<std::shared_ptr<Sender>> sender = connection->GetSender(kEvents);
  ASSERT_TRUE(sender);
  (*sender)->Close();
  EXPECT_NE(Logged().find("Closing sender"), std::string::npos);
  EXPECT_FALSE((*sender)->Send(Envelope(kEvents, "late")));
  EXPECT_TRUE(SendTo(*connection, kEvents));  // a new link replaces the closed one
  EXPECT_EQ(peer_.Links().size(), 2u);
}

// A listener that accepts TCP connections but never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int Port() const { return port_; }

  // True when the connection the client made was closed by it within `timeout`.
  bool ClientClosed(std::chrono::seconds timeout) const {
    const int connection = ::accept(fd_, nullptr, nullptr);
    timeval limit{timeout.count(), 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[256];
    ssize_t count;
    while ((count = ::recv(connection, buffer, sizeof buffer, 0)) > 0) {
    }
    ::close(connection);
    return count == 0 || errno == ECONNRESET;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(AmqpConnectionTest, DialTimesOutAndReleasesTheSocket) {
  SilentListener silent;
  const Config config{"amqp://127.0.0.1:" + std::to_string(silent.Port()), "SASL", kUser, kPassword, ""};
  std::shared_ptr<Connection> connection = Connect(config);
  ASSERT_TRUE(connection);
  EXPECT_NE(Logged().find("no open frame from the peer within 5s"), std::string::npos) << Logged();
  EXPECT_TRUE(silent.ClientClosed(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace platform::amqp
