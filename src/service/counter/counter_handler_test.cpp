/*
 * Drives CounterHandler through a real HTTP server and checks what reaches a fake AMQP connection,
 * the gateway queue, the chain-monitoring counts and the captured log. The fixture owns these ends
 * and shares them with the handler; Serve builds and starts it, Post sends one request and waits
 * for the answer. Because the handler forwards before it answers, the tests can inspect the
 * outputs as soon as Post returns. Clock, versions and rolling-stock number are fixed, so whole
 * messages can be compared. The last two tests build their own handler, since they need queues of
 * another size.
 */
#include "service/counter/counter_handler.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/chainmonitoring/registry.hpp"
#include "platform/logging/output.hpp"
#include "testing/capture_sink.hpp"
#include "testing/fake_amqp.hpp"
#include "testing/http_server_support.hpp"

namespace qel::counter {
namespace {

namespace amqp = platform::amqp;
namespace base = platform::base;
namespace chainmonitoring = platform::chainmonitoring;
namespace logging = platform::logging;
namespace messages = platform::vx::messages;
using amqp::enumeration_files::EnumerationV1;
using platform::vx::client::Envelope;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

// The 1234 in the address is the rolling-stock number that the tests' handlers are given.
constexpr char kAddress[] = "pubsub/zant/toshore/1234/qel/counters/v1";

// 2023-11-14T22:13:20.071Z, which is 23:13:20 in Amsterdam.
constexpr auto kInstant = std::chrono::sys_seconds(1700000000s) + 71ms;
// Handed to the handler as its clock, so creation, update and measurement times all come from the
// same instant.
base::Time FixedNow() { return base::Time::Local(kInstant); }

// Answers "3.1" for one configuration type only. Were the handler to ask for another, "unknown"
// would show up in the gateway document and the byte comparison would fail.
class FixedVersions final : public diagbox::ConfigurationVersionReader {
 public:
  std::string GetConfigurationVersion(std::string_view type) const override {
    return type == "httpClientInterface" ? "3.1" : "unknown";
  }
  std::string GetSoftwareVersion() const override { return "sw2"; }
};

// A counters file with one field per (name, AMQP type).
EnumerationV1 File(std::string identifier, const std::vector<std::pair<std::string, std::string>>& fields) {
  EnumerationV1 file;
  file.version = "1.0.0";
  file.header = {.identifier = std::move(identifier), .rolling_stock = "kvor", .version = "1"};
  // The order of the fields matters: the values in a message's "counters" list follow it.
  for (const auto& [name, type] : fields) {
    amqp::enumeration_files::Field field;
    field.name = name;
    field.type = type;
    file.fields.push_back(std::move(field));
  }
  return file;
}

// File "ab": a (uint), b (float), c (string, never in the snapshots).
EnumerationV1 FileAB() { return File("ab", {{"a", "uint"}, {"b", "float"}, {"c", "string"}}); }

// Needs a message with application properties in which "sequence" is held as a 64-bit signed
// integer.
std::int64_t SequenceOf(const amqp::Message& message) {
  return *amqp::Find(*message.application_properties, "sequence")->Get<std::int64_t>();
}

// The root map of a counters message body.
const amqp::Map& BodyMap(const amqp::Message& message) {
  // The body is a list whose single element is the map. The returned reference points into the
  // message, which must outlive it.
  const amqp::List& body = *message.body->Get<amqp::List>();
  EXPECT_EQ(body.size(), 1u);
  return *body.at(0).Get<amqp::Map>();
}

// Renders the counters as "name=value" in document order; a whole number loses its fraction, so
// 1.0 becomes "a=1".
std::vector<std::string> Names(const messages::CountersMessage& document) {
  std::vector<std::string> names;
  for (const messages::Counter& counter : document.counters.counters) {
    names.push_back(fmt::format("{}={}", counter.counter_name, counter.counter_value));
  }
  return names;
}

// Each test gets a fresh fixture, so counts, captured log lines and queues start empty.
class CounterHandlerTest : public platform::http::test_support::ServerTest {
 protected:
  static void SetUpTestSuite() {
    // A zone east of UTC shows which times are local and which UTC.
    ::setenv("TZ", "Europe/Amsterdam", 1);
    ::tzset();
  }
  static void TearDownTestSuite() {
    ::unsetenv("TZ");
    ::tzset();
  }
  // Captures from debug level upwards as JSON lines, which lets the tests match parts such as
  // "level":"error".
  void SetUp() override { logging::CaptureLogger(log_, logging::Level::kDebug, logging::LineForm::kJson); }
  void TearDown() override {
    // The server stops before the logger is reset, so that requests still being served log into
    // the capture.
    Stop();
    logging::ResetLogger();
  }

  // Serves a handler with the given outputs (null: disabled) and counters files.
  void Serve(bool with_vx, bool with_amqp, std::vector<EnumerationV1> files) {
    // The handler takes the pointers as they are now: a test that replaces vx_ or amqp_ has to do
    // so before calling Serve. Closing the queue or making the fake connection fail still works
    // afterwards, because the objects are shared.
    handler_ = std::make_shared<CounterHandler>(
        registry_, with_vx ? vx_ : nullptr, std::make_shared<FixedVersions>(), with_amqp ? amqp_ : nullptr,
        std::move(files), [] { return std::string("1234"); }, &FixedNow);
    // The lambda holds its own share of the handler, which therefore stays alive even if handler_
    // is reassigned while the server runs.
    Start([handler = handler_](platform::http::ResponseWriter& w, platform::http::Request& r) {
      handler->ServeHttp(w, r);
    });
  }

  // Opens a new connection for each request, so several threads can post at once. Content-Length
  // is taken from the body; "a,1,x" gives 5.
  qel::testing::Response Post(std::string_view body, std::string_view method = "POST") {
    auto client = Connect();
    client->Send(fmt::format("{} /counters/snapshot HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}",
                             method, body.size(), body));
    return client->ReadResponse();
  }

  // Empties the queue, so a second call returns only what was queued since the first. The fake
  // connection's Messages, by contrast, keeps the earlier ones.
  std::vector<Envelope> Queued() {
    std::vector<Envelope> queued;
    while (auto envelope = vx_->TryReceive()) queued.push_back(std::move(*envelope));
    return queued;
  }

  std::uint64_t Counted(const char* title, const char* subtitle) const {
    return registry_->Rate(title, subtitle)->GetValue();
  }

  std::vector<std::string> Logged(std::string_view text) const { return log_->LinesContaining(text); }

  const std::shared_ptr<chainmonitoring::ChainMonitoring> registry_ =
      std::make_shared<chainmonitoring::ChainMonitoring>();
  const std::shared_ptr<logging::CaptureSink> log_ = std::make_shared<logging::CaptureSink>();
  // Room for 10 envelopes is more than a test using this queue leaves in it, so no put has to
  // wait. Neither this pointer nor amqp_ is const, because the sequence-number test replaces both
  // for every case.
  std::shared_ptr<base::Channel<Envelope>> vx_ = std::make_shared<base::Channel<Envelope>>(10);
  std::shared_ptr<qel::testing::FakeAmqpConnection> amqp_ =
      std::make_shared<qel::testing::FakeAmqpConnection>();
  std::shared_ptr<CounterHandler> handler_;
};

TEST_F(CounterHandlerTest, ForwardsTheSnapshotOnBothOutputs) {
  Serve(true, true, {FileAB(), File("b_only", {{"b", "double"}})});
  // The third token of each line appears in neither output, and the newline that ends the body
  // does not count as a further line.
  const auto response = Post("a,1,x\nb,2.5,y\n");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");

  // One message per file, both with the snapshot's sequence number and each its own enumeration.
  const auto sent = amqp_->Messages();
  // Two files give two messages, in the order in which the files were passed.
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& [address, message] : sent) {
    EXPECT_EQ(address, kAddress);
    EXPECT_EQ(message.properties->subject, kAddress);
    EXPECT_EQ(message.properties->creation_time, kInstant);
    EXPECT_EQ(message.properties->absolute_expiry_time, kInstant + 10min);
    EXPECT_EQ(*message.application_properties, (amqp::Map{{"x-generated-by", "qel_kvor"},
                                                          {"sequence", std::int64_t{1}},
                                                          {"designation", std::uint16_t{1234}}}));
  }
  // The update time is the service's clock, shown in the local zone.
  EXPECT_EQ(BodyMap(sent[0].message),
            (amqp::Map{{"enumeration", "ab"},
                       {"created", "2023-11-14T23:13:20+01:00"},
                       {"counters", amqp::List{std::uint32_t{1}, 2.5F, amqp::Value()}}}));
  // The field's type decides the AMQP type: the text 2.5 becomes a float in file "ab" and a double
  // here. Counter a is left out because this file does not list it, while "ab" holds an empty
  // value for c, which the snapshot lacks.
  EXPECT_EQ(BodyMap(sent[1].message), (amqp::Map{{"enumeration", "b_only"},
                                                 {"created", "2023-11-14T23:13:20+01:00"},
                                                 {"counters", amqp::List{2.5}}}));

  const std::vector<Envelope> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].path, "/v2/trainsystemsmonitoringdataperformancecounters");
  EXPECT_EQ(queued[0].method, "PUT");
  EXPECT_FALSE(queued[0].retry);
  const auto& document = std::get<messages::CountersMessage>(queued[0].message);
  EXPECT_EQ(document.header.sequence_number, 1);
  EXPECT_THAT(Names(document), UnorderedElementsAre("a=1", "b=2.5"));

  EXPECT_EQ(handler_->SequenceNumber(), 2);
  // Received counts go by line and sent counts by file; both are 2 here because the body has two
  // lines and the handler two files.
  EXPECT_EQ(Counted("FromRS_Diagbox", "counters_received_ok"), 2u);
  EXPECT_EQ(Counted("ToZANT_AMQP", "counters_sent_ok"), 2u);
  EXPECT_EQ(Counted("ToZANT_AMQP", "counters_sent_nok"), 0u);

  // The next snapshot carries the next number.
  EXPECT_EQ(Post("a,7,x").status, 200);
  // Index 2 is the first message of the second snapshot, after the two of the first. The gateway
  // envelope is at index 0 because Queued has already removed the earlier one.
  EXPECT_EQ(SequenceOf(amqp_->Messages().at(2).message), 2);
  EXPECT_EQ(std::get<messages::CountersMessage>(Queued().at(0).message).header.sequence_number, 2);
  EXPECT_EQ(handler_->SequenceNumber(), 3);
}

TEST_F(CounterHandlerTest, GatewayDocumentBytes) {
  Serve(true, false, {});
  // The value is parsed as a 32-bit float and must be written as one: widened to a double, 0.1
  // would print as 0.10000000149011612.
  EXPECT_EQ(Post("door_cycles,0.1,x\n").status, 200);
  const std::vector<Envelope> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  // The envelope holds a structured message; the JSON is made only here, as the gateway client
  // would do it.
  const base::Result<std::string> json = queued[0].Marshal();
  ASSERT_TRUE(json) << json.error().Text();
  // Gateway times are UTC with milliseconds whatever the host's zone.
  EXPECT_EQ(
      *json,
      R"({"header":{"messageType":"TrainSystemsMonitoringDataPerformanceCounters","rollingStockNumber":"1234",)"
      R"("messageCreation":"2023-11-14T22:13:20.071Z","sequenceNumber":1},)"
      R"("trainSystemsMonitoringDataPerformanceCounters":{"device":{"deviceName":"veltrano",)"
      R"("softwareConfiguration":"3.1","hardwareRevision":"sw2"},"measurementTime":"2023-11-14T22:13:20.071Z",)"
      R"("counters":[{"counterName":"door_cycles","counterValue":0.1}]}})");
}

TEST_F(CounterHandlerTest, MalformedSnapshotAnswers400AndSendsNothing) {
  Serve(true, true, {FileAB()});
  // `error` is the text expected in the log; the HTTP answer is the same for all cases.
  struct Case {
    std::string body;
    std::string error;
  };
  // An empty line counts as one token. In the third body it stands between two good lines; in the
  // fourth the first trailing newline ends the line of b and the second leaves an empty line
  // behind it.
  const Case cases[] = {
      {"a,1\n", "failed to parse counter line, expected 3 tokens but got 2"},
      {"a,1,x,y\n", "failed to parse counter line, expected 3 tokens but got 4"},
      {"a,1,x\n\nb,2,y\n", "failed to parse counter line, expected 3 tokens but got 1"},
      {"a,1,x\nb,2,y\n\n", "failed to parse counter line, expected 3 tokens but got 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto response = Post(c.body);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, R"({"error":"[ERROR] error while processing counters"})");
    EXPECT_EQ(response.Header("content-type"), "application/json");
  }
  const auto logged = Logged("\"Failed to parse counters message from diagbox\"");
  ASSERT_EQ(logged.size(), 4u);
  // The log lines can be matched to the cases by index, because each error is logged before its
  // answer and Post waits for that answer.
  for (std::size_t i = 0; i < logged.size(); ++i) {
    EXPECT_THAT(logged[i], HasSubstr(R"("level":"error")"));
    EXPECT_THAT(logged[i], HasSubstr(R"("error":")" + cases[i].error + "\""));
  }
  // One bad line is counted per body, as parsing stops there. The good lines add up to 0 + 0 + 1 +
  // 2 = 3: in the third body, b comes after the bad line and is not counted.
  EXPECT_EQ(Counted("FromRS_Diagbox", "counters_received_nok"), 4u);
  EXPECT_EQ(Counted("FromRS_Diagbox", "counters_received_ok"), 3u);  // the good lines before the bad ones
  EXPECT_TRUE(amqp_->Messages().empty());
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(handler_->SequenceNumber(), 1);
}

TEST_F(CounterHandlerTest, EmptyBodyAndOptionsSendNothing) {
  Serve(true, true, {FileAB()});
  // The last pair has a body that would be refused with 400 in a POST. It gets 200 and leaves the
  // count of bad lines at 0, which shows that OPTIONS is answered before the body is parsed.
  for (const auto& [method, body] :
       {std::pair{"POST", ""}, std::pair{"OPTIONS", ""}, std::pair{"OPTIONS", "a,1"}}) {
    SCOPED_TRACE(fmt::format("{} {}", method, body));
    const auto response = Post(body, method);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
  }
  EXPECT_TRUE(amqp_->Messages().empty());
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(handler_->SequenceNumber(), 1);
  EXPECT_EQ(Counted("FromRS_Diagbox", "counters_received_nok"), 0u);
}

// The number advances when at least one output succeeded: AMQP when every file was sent (or there are
// none), VX when its envelope was queued.
TEST_F(CounterHandlerTest, SequenceNumberAdvancesWhenAnOutputSucceeded) {
  struct Case {
    std::string name;
    bool vx;
    bool amqp;
    std::vector<EnumerationV1> files;
    std::string body;
    bool break_amqp;
    bool close_vx;
    // The sequence number after one post: 2 when it advanced, 1 when both outputs failed or were
    // absent.
    std::int64_t next;
    std::size_t amqp_sent;
    std::size_t vx_queued;
  };
  // In "no files count as sent" the text abc is no float, so the gateway output fails, and the
  // advance to 2 comes from the empty file list alone. In "no sender, vx queued" both files fail,
  // and the queued envelope alone moves the number. With no outputs at all nothing succeeds and it
  // stays at 1.
  const Case cases[] = {
      {"both succeed", true, true, {FileAB()}, "a,1,x", false, false, 2, 1, 1},
      // The spaces stay in name and value: no float for VX, no uint for the file's field "a ".
      {"both fail on spaced fields",
       true,
       true,
       {File("spaced", {{"a ", "uint"}})},
       "a , 1 ,x",
       false,
       false,
       1,
       0,
       0},
      {"no files count as sent", true, true, {}, "a,abc,x", false, false, 2, 0, 0},
      {"no sender, vx queued", true, true, {FileAB(), FileAB()}, "a,1,x", true, false, 2, 0, 1},
      {"no sender, vx closed", true, true, {FileAB()}, "a,1,x", true, true, 1, 0, 0},
      {"vx closed, amqp sent", true, true, {FileAB()}, "a,1,x", false, true, 2, 1, 0},
      {"no outputs", false, false, {FileAB()}, "a,1,x", false, false, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new queue and connection for each case keep messages, and a closed queue, from carrying
    // over into the next one.
    vx_ = std::make_shared<base::Channel<Envelope>>(10);
    amqp_ = std::make_shared<qel::testing::FakeAmqpConnection>();
    // An empty optional means that getting a sender succeeds.
    amqp_->FailGetSender(c.break_amqp ? std::optional(base::Error("connection lost")) : std::nullopt);
    Serve(c.vx, c.amqp, c.files);
    if (c.close_vx) vx_->Close();
    // The answer is 200 even in the cases where nothing could be sent.
    EXPECT_EQ(Post(c.body).status, 200);
    EXPECT_EQ(handler_->SequenceNumber(), c.next);
    EXPECT_EQ(amqp_->Messages().size(), c.amqp_sent);
    EXPECT_EQ(Queued().size(), c.vx_queued);
    // Ends this case's server before the next Serve starts another.
    Stop();
  }
}

TEST_F(CounterHandlerTest, FailuresAreLoggedAndCounted) {
  amqp_->FailGetSender(base::Error("connection lost"));
  Serve(true, true, {FileAB(), File("second", {{"a", "uint"}})});
  // The text x1 is no number for either output, yet the AMQP error below is "connection lost",
  // because the handler asks for the sender before it converts values.
  EXPECT_EQ(Post("a,x1,x").status, 200);
  EXPECT_EQ(Logged("\"Failed to send counters for enumeration file 'ab' via amqp\"").size(), 1u);
  EXPECT_EQ(Logged("\"Failed to send counters for enumeration file 'second' via amqp\"").size(), 1u);
  const auto amqp_failed = Logged("\"Failed to send counters over amqp\"");
  ASSERT_EQ(amqp_failed.size(), 1u);
  // Both files were attempted, and their errors are joined by a newline, which the JSON log line
  // shows escaped.
  EXPECT_THAT(amqp_failed[0], HasSubstr(R"("error":"connection lost\nconnection lost")"));
  EXPECT_THAT(amqp_failed[0], HasSubstr(R"("level":"warning")"));
  const auto vx_failed = Logged("\"Failed to send counters over rest\"");
  ASSERT_EQ(vx_failed.size(), 1u);
  EXPECT_THAT(vx_failed[0], HasSubstr(R"("error":"failed to convert to float")"));
  EXPECT_EQ(Counted("ToZANT_AMQP", "counters_sent_nok"), 2u);
  EXPECT_EQ(Counted("ToZANT_AMQP", "counters_sent_ok"), 0u);
  EXPECT_EQ(handler_->SequenceNumber(), 1);

  // A conversion error fails only its own file.
  amqp_->FailGetSender(std::nullopt);
  // Senders are available again, so now the conversion of x1 to uint fails in both files and the
  // failed count goes from 2 to 4.
  EXPECT_EQ(Post("a,x1,x").status, 200);
  EXPECT_EQ(amqp_->Messages().size(), 0u);
  EXPECT_EQ(Counted("ToZANT_AMQP", "counters_sent_nok"), 4u);
  // Here a=1 fits a uint but z is no float. File "ab" lists b and fails, the fifth failure;
  // "second" lists only a and is sent, the first success.
  EXPECT_EQ(Post("a,1,x\nb,z,y").status, 200);
  ASSERT_EQ(amqp_->Messages().size(), 1u);
  // The first entry of the body map is "enumeration", which names the file the message was built
  // from.
  EXPECT_EQ(*BodyMap(amqp_->Messages()[0].message).at(0).second.Get<std::string>(), "second");
  EXPECT_EQ(Counted("ToZANT_AMQP", "counters_sent_nok"), 5u);
  EXPECT_EQ(Counted("ToZANT_AMQP", "counters_sent_ok"), 1u);
}

TEST_F(CounterHandlerTest, NaNIsQueuedAndRefusedByTheGatewayDocument) {
  Serve(true, false, {});
  // All three texts parse as floats; 0x1p-2 is hexadecimal notation for 1 x 2^-2 = 0.25.
  EXPECT_EQ(Post("a,NaN,x\nb,-Infinity,y\nc,0x1p-2,z").status, 200);
  const std::vector<Envelope> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(std::get<messages::CountersMessage>(queued[0].message).counters.counters.size(), 3u);
  // NaN and infinity have no JSON form, so serialising fails. That comes after queuing, which is
  // why the sequence number has advanced all the same.
  EXPECT_FALSE(queued[0].Marshal());
  EXPECT_EQ(handler_->SequenceNumber(), 2);
}

TEST_F(CounterHandlerTest, ConcurrentSnapshotsGetOneNumberEach) {
  // The 20 posts leave 20 envelopes that are read only at the end. The fixture's queue of 10 would
  // fill up, and the next put would block while holding the handler's lock.
  const auto vx = std::make_shared<base::Channel<Envelope>>(64);
  handler_ = std::make_shared<CounterHandler>(
      registry_, vx, std::make_shared<FixedVersions>(), amqp_, std::vector<EnumerationV1>{FileAB()},
      [] { return std::string("1234"); }, &FixedNow);
  Start([handler = handler_](platform::http::ResponseWriter& w, platform::http::Request& r) {
    handler->ServeHttp(w, r);
  });
  constexpr int kThreads = 4;
  constexpr int kPosts = 5;
  {
    // The threads join when this vector goes out of scope, so all posts have been answered before
    // the outputs are read.
    std::vector<std::jthread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([this] {
        for (int i = 0; i < kPosts; ++i) EXPECT_EQ(Post("a,1,x\nb,2,y").status, 200);
      });
    }
  }
  // A set drops duplicates. With 20 posts and one message per post on each output, finding all of
  // 1 to 20 means that no number was used twice or skipped.
  std::set<std::int64_t> amqp_numbers;
  for (const auto& sent : amqp_->Messages()) amqp_numbers.insert(SequenceOf(sent.message));
  std::set<std::int64_t> vx_numbers;
  while (auto envelope = vx->TryReceive()) {
    vx_numbers.insert(std::get<messages::CountersMessage>(envelope->message).header.sequence_number);
  }
  std::set<std::int64_t> expected;
  for (std::int64_t n = 1; n <= kThreads * kPosts; ++n) expected.insert(n);
  EXPECT_EQ(amqp_numbers, expected);
  EXPECT_EQ(vx_numbers, expected);
  // 4 x 5 = 20 snapshots, each advancing the number by one from 1, leave it at 21.
  EXPECT_EQ(handler_->SequenceNumber(), kThreads * kPosts + 1);
}

TEST_F(CounterHandlerTest, ClosingTheQueueWakesABlockedPut) {
  const auto vx = std::make_shared<base::Channel<Envelope>>(1);
  // Fills the only place in the queue, so the handler's put finds no room.
  ASSERT_TRUE(vx->TrySend(Envelope{}));
  // Without AMQP the gateway queue is the only output, so its failure alone decides that the
  // sequence number stays at 1.
  handler_ = std::make_shared<CounterHandler>(
      registry_, vx, std::make_shared<FixedVersions>(), nullptr, std::vector<EnumerationV1>{},
      [] { return std::string("1234"); }, &FixedNow);
  Start([handler = handler_](platform::http::ResponseWriter& w, platform::http::Request& r) {
    handler->ServeHttp(w, r);
  });
  // The request is sent by hand because Post would wait for the answer, and the queue must be
  // closed before that answer can come.
  auto client = Connect();
  client->Send("POST /counters/snapshot HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\na,1,x");
  // The answer waits for room in the queue; the test cannot see the put block, only that it ends.
  vx->Close();
  // The outcome is the same whether the put was already waiting or arrives after the close: it
  // fails with "vx queue closed", and the request is still answered with 200.
  const auto response = client->ReadResponse();
  EXPECT_EQ(response.status, 200);
  const auto failed = Logged("\"Failed to send counters over rest\"");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(failed[0], HasSubstr(R"("error":"vx queue closed")"));
  EXPECT_EQ(handler_->SequenceNumber(), 1);
}

}  // namespace
}  // namespace qel::counter
