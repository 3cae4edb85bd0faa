/*
 * Runs the handler behind a real HTTP server, over master data written to a temporary directory. A
 * test writes its files, calls Serve with a subtype and sends raw requests through Post. It then
 * checks the reply, the versions the getters return and the captured log lines. The log sink
 * belongs to the fixture and collects over a whole test, while each Serve creates a fresh handler
 * with nothing remembered.
 */
#include "service/diagbox/configuration_handler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/masterdata/master_data_source.hpp"
#include "testing/capture_sink.hpp"
#include "testing/http_server_support.hpp"
#include "testing/temp_dir.hpp"

namespace qel::diagbox {
namespace {

namespace logging = platform::logging;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The two attributes are read as version "3.2", the number the requests below match or miss on
// purpose.
constexpr std::string_view kEnvironment8Car =
    R"(<EnvironmentConfiguration MajorVersion="3" MinorVersion="2"><Setting/></EnvironmentConfiguration>)";

class ConfigurationHandlerTest : public platform::http::test_support::ServerTest {
 protected:
  void SetUp() override { logging::CaptureLogger(log_, logging::Level::kDebug, logging::LineForm::kJson); }
  void TearDown() override {
    // The server goes first, because its requests log through the logger that is reset next.
    Stop();
    logging::ResetLogger();
  }

  // Serves a handler over the master data in dir_ on a train of `subtype`.
  void Serve(bool prevent_updates = false, std::string subtype = "KVOR_8") {
    auto source = masterdata::NewMasterDataSource({dir_.Path().string()});
    handler_ = std::make_shared<ConfigurationHandler>(std::move(source), prevent_updates,
                                                      [subtype] { return subtype; });
    // The callback holds its own shared_ptr, so the handler lives as long as the callback does,
    // even after handler_ is replaced.
    Start([handler = handler_](platform::http::ResponseWriter& w, platform::http::Request& r) {
      handler->ServeHttp(w, r);
    });
  }

  qel::testing::Response Post(std::string_view body, std::string_view method = "POST") {
    auto client = Connect();
    // Content-Length is taken from the body, so a test decides by itself whether the request line
    // ends in a line feed.
    client->Send(fmt::format("{} /configuration HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}", method,
                             body.size(), body));
    return client->ReadResponse();
  }

  std::vector<std::string> Logged(std::string_view text) const { return log_->LinesContaining(text); }

  const std::shared_ptr<logging::CaptureSink> log_ = std::make_shared<logging::CaptureSink>();
  qel::testing::TempDir dir_;
  std::shared_ptr<ConfigurationHandler> handler_;
};

TEST_F(ConfigurationHandlerTest, AnswersWithTheFileWhenTheVersionsDiffer) {
  dir_.Write("20230301_envConfig_kvor_qel_8_car_20230315.xml", kEnvironment8Car);
  // A decoy for another train length: choosing it would show in the body and as version 9 in the
  // log.
  dir_.Write("20230301_envConfig_kvor_qel_5_car_20230315.xml", "<Other MajorVersion=\"9\"/>");
  Serve();
  EXPECT_EQ(handler_->GetConfigurationVersion("environment"), "unknown");
  EXPECT_EQ(handler_->GetSoftwareVersion(), "unknown");

  const auto response = Post("environment,3.1,OK,2.4.0\n");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kEnvironment8Car);
  // ServeHttp sets no content type, so this value comes from the server's side of the writer.
  EXPECT_EQ(response.Header("content-type"), "text/plain; charset=utf-8");
  // The Diagbox's own version is remembered, not the file's.
  EXPECT_EQ(handler_->GetConfigurationVersion("environment"), "3.1");
  EXPECT_EQ(handler_->GetConfigurationVersion("eventMetadata"), "unknown");
  EXPECT_EQ(handler_->GetSoftwareVersion(), "2.4.0");
  // The quotes are those of the JSON line around the message, so the message must match from start
  // to end.
  EXPECT_EQ(Logged("\"Remote system has version 3.1 for environment\"").size(), 1u);
  EXPECT_EQ(Logged("\"Local repository has version 3.2 for EnvironmentConfiguration\"").size(), 1u);
}

TEST_F(ConfigurationHandlerTest, EmptyAnswerWhenVersionsAreEqualOrUpdatesArePrevented) {
  dir_.Write("20230301_envConfig_kvor_qel_8_car_20230315.xml", kEnvironment8Car);
  Serve();
  const auto equal = Post("environment,3.2,OK,2.4.0");
  EXPECT_EQ(equal.status, 200);
  EXPECT_EQ(equal.body, "");
  EXPECT_EQ(handler_->GetConfigurationVersion("environment"), "3.2");
  // The second Serve brings a new handler, so the versions checked after it can only come from the
  // second request.
  Stop();

  Serve(/*prevent_updates=*/true);
  // The versions differ here, 3.1 against 3.2, so only prevent_updates can be the cause of the
  // empty body.
  const auto prevented = Post("environment,3.1,OK,2.5.0");
  EXPECT_EQ(prevented.status, 200);
  EXPECT_EQ(prevented.body, "");
  EXPECT_EQ(handler_->GetConfigurationVersion("environment"), "3.1");
  EXPECT_EQ(handler_->GetSoftwareVersion(), "2.5.0");
}

TEST_F(ConfigurationHandlerTest, FileWithADeclarationIsSentWhenTheDiagboxHasAVersion) {
  const std::string file = "<?xml version=\"1.0\"?>\n<EventMetadata MajorVersion=\"1\" MinorVersion=\"0\"/>";
  dir_.Write("20230301_eventMetadataConfig_kvor_qel_8_car_20230315.xml", file);
  Serve();
  // The trailing comma gives an empty fourth field, which is accepted as an empty software
  // version.
  const auto response = Post("eventMetadata,1.0,OK,");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, file);
  EXPECT_EQ(response.Header("content-type"), "text/xml; charset=utf-8");
  // An empty software version still reads as unknown.
  EXPECT_EQ(handler_->GetSoftwareVersion(), "unknown");
  // For this file both the version and the root name come back empty, hence the two spaces. An
  // empty version differs from "1.0", which is why the file is sent.
  EXPECT_EQ(Logged("\"Local repository has version  for \"").size(), 1u);
}

TEST_F(ConfigurationHandlerTest, OptionsAnswersAtOnce) {
  Serve();
  // An empty body sent by POST gets 400, so the 200 shows that OPTIONS is answered before the body
  // is parsed.
  const auto response = Post("", "OPTIONS");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
}

TEST_F(ConfigurationHandlerTest, FailuresAnswerWithTheErrorBodyAndRememberNothing) {
  // This file and the next can be opened and read but yield no version, so they fail in the last
  // step before the versions would be remembered.
  dir_.Write("20230301_httpClientInterfaceConfig_kvor_qel_8_car_20230315.xml", "");
  dir_.Write("20230301_eventMetadataConfig_kvor_qel_8_car_20230315.xml", "plain text");
  // A directory that fits the pattern is not a file.
  std::filesystem::create_directories(dir_.Path() / "20230301_envConfig_kvor_qel_8_car_20230315.xml");
  Serve();
  struct Case {
    std::string body;
    int status;
    std::string message;
    std::string log;
  };
  // "Environment" with a capital letter is refused: type names are case-sensitive.
  const Case cases[] = {
      {"", 400, "Unable to parse request", "failed to parse body"},
      {"environment,3.1,OK,2.0,x", 400, "Unable to parse request", "expected 4 tokens but got 5"},
      {"Environment,3.1,OK,2.0", 400, "Unable to parse request", "unsupported configuration type"},
      {"environment,3.1,OK,2.0", 500, "Unable to load configuration file", "no available files"},
      {"httpClientInterface,3.1,OK,2.0", 500, "Unable to load configuration file",
       "Unable to extract version from file in masterdata"},
      {"eventMetadata,3.1,OK,2.0", 500, "Unable to load configuration file", "XML syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto response = Post(c.body);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, "{\"error\":\"[ERROR] " + c.message + "\"}");
    EXPECT_EQ(response.Header("content-type"), "application/json");
    // The log is not cleared between cases, so a row proves something only if its text is not
    // logged by a row above it.
    EXPECT_FALSE(Logged(c.log).empty());
  }
  EXPECT_EQ(handler_->GetConfigurationVersion("httpClientInterface"), "unknown");
  EXPECT_EQ(handler_->GetConfigurationVersion("eventMetadata"), "unknown");
  EXPECT_EQ(handler_->GetSoftwareVersion(), "unknown");
}

// A first line of 65,535 bytes and its line feed is a request like any other, whichever field is long; one
// byte more cannot be read and changes nothing.
TEST_F(ConfigurationHandlerTest, TheLongestFirstLineIsServedAndOneByteMoreIsNot) {
  dir_.Write("20230301_envConfig_kvor_qel_8_car_20230315.xml", kEnvironment8Car);
  Serve();
  const std::string prefix = "environment,3.1,OK,";
  // The prefix has 19 bytes, so 65,516 more make a line of 65,535, or 65,536 with its line feed.
  // The second line, "ignored", must have no effect.
  const std::string software = std::string(65535 - prefix.size(), 's');
  ASSERT_EQ(Post(prefix + software + "\nignored\n").status, 200);
  EXPECT_EQ(handler_->GetSoftwareVersion(), software);
  // The other fields and commas take 21 bytes, which leaves 65,513 for the version. One byte less
  // of text makes room for the CR, so the total is again 65,536.
  const std::string version = std::string(65534 - std::string_view("environment,,OK,2.4.0").size(), 'v');
  ASSERT_EQ(Post("environment," + version + ",OK,2.4.0\r\n").status, 200);  // 65,534 bytes and CR LF
  EXPECT_EQ(handler_->GetConfigurationVersion("environment"), version);
  EXPECT_EQ(handler_->GetSoftwareVersion(), "2.4.0");

  // Here the line itself has 65,536 bytes and its line feed would be one too many.
  const auto response = Post("environment,3.2,OK," + std::string(65536 - prefix.size(), 's') + "\n");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, "{\"error\":\"[ERROR] Unable to parse request\"}");
  EXPECT_EQ(Logged("scan failed").size(), 1u);
  // Still the value from the request before, as the refused one must not touch it.
  EXPECT_EQ(handler_->GetSoftwareVersion(), "2.4.0");
}

TEST_F(ConfigurationHandlerTest, UnknownSubtypeHasNoFile) {
  dir_.Write("20230301_envConfig_kvor_qel_8_car_20230315.xml", kEnvironment8Car);
  // The directory holds a file for 8 cars only, but the request fails earlier: this subtype maps
  // to no file name part, so the master data is not searched.
  Serve(false, "KVOR_6");
  for (std::string type : {"environment", "eventMetadata", "httpClientInterface"}) {
    const auto response = Post(type + ",3.1,OK,2.0");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "{\"error\":\"[ERROR] Unable to determine configuration file\"}");
  }
  // The captured lines are JSON, so the quotes inside the message appear with backslashes.
  EXPECT_THAT(Logged("Unable to map"),
              ::testing::Contains(
                  HasSubstr(R"(Unable to map \"{environment 3.1 OK 2.0}\" to a masterdata filename)")));
}

TEST_F(ConfigurationHandlerTest, VersionsAreReadWhileRequestsChangeThem) {
  dir_.Write("20230301_envConfig_kvor_qel_8_car_20230315.xml", kEnvironment8Car);
  // Drops the two version lines that each served request logs at info level.
  logging::SetLoggerLevel(logging::Level::kWarning);
  Serve();
  std::atomic<bool> done = false;
  std::jthread reader([&] {
    while (!done) {
      // The two reads may fall on either side of a request, so each value is checked alone and
      // never as a pair.
      const std::string version = handler_->GetConfigurationVersion("environment");
      const std::string software = handler_->GetSoftwareVersion();
      EXPECT_TRUE(version == "unknown" || version.starts_with("3.")) << version;
      EXPECT_TRUE(software == "unknown" || software.starts_with("sw")) << software;
    }
  });
  // EXPECT rather than ASSERT matters here: an early return would leave done false, and the
  // jthread's destructor would then wait forever for the reader. One request carries 3.2, the
  // file's own version; its body is empty, but it gets 200 and is remembered like the others.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Post(fmt::format("environment,3.{},OK,sw{}", i, i)).status, 200);
  done = true;
  reader.join();
  // The requests run one after another, so the last one, with i at 19, decides both values.
  EXPECT_EQ(handler_->GetConfigurationVersion("environment"), "3.19");
  EXPECT_EQ(handler_->GetSoftwareVersion(), "sw19");
}

}  // namespace
}  // namespace qel::diagbox
