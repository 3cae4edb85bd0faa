/*
 * Checks path joining against a table, then sends real requests through CurlClient to a gateway on
 * a loopback port and compares the reported status and error text with the expected ones. The
 * metrics registry is reached through a global accessor, so the exact histogram counts rely on the
 * fixture dropping it around each test.
 */
#include "platform/vx/client/curl_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/chainmonitoring/registry.hpp"
#include "platform/vx/client/fake_gateway.hpp"

namespace platform::vx::client {
namespace {

using namespace std::chrono_literals;

TEST(JoinPathTest, CleansLikeAFilePathAndKeepsAFinalSlash) {
  struct Case {
    std::string base;
    std::string path;
    std::string joined;
  };
  // With an empty base, "/.." leaves nothing and the result is empty, while a base that starts
  // with "/" still gives "/" when ".." climbs above it.
  const Case cases[] = {
      {"", "/v2/trainsystemsmonitoringdatameasurements", "/v2/trainsystemsmonitoringdatameasurements"},
      {"", "/", "/"},
      {"", "", ""},
      {"", "/..", ""},
      {"", "//a/./b/../c/", "/a/c/"},
      {"/api", "/v2", "/api/v2"},
      {"/api/", "/../..", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.base, c.path), c.joined) << c.base << " + " << c.path;
}

// Exchanges with a fake gateway on loopback, traced into a fresh registry.
class CurlClientTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the registry is dropped after client_ exists but
  // before its first request.
  CurlClientTest() { chainmonitoring::Destroy(); }
  ~CurlClientTest() override { chainmonitoring::Destroy(); }

  ExchangeResult Send(std::string_view path) {
    auto url = base::ParseUrl("http://127.0.0.1:" + std::to_string(gateway_.Port()));
    EXPECT_TRUE(url.has_value());
    return client_.Request(*url, "PUT", path, "{}");
  }

  testing::FakeGateway gateway_;
  CurlClient client_{5s, "ToZANT_VX"};
};

TEST_F(CurlClientTest, StatusAndErrorOfEachOutcome) {
  struct Case {
    std::string path;
    int answer;
    int status;         // what the exchange reports
    std::string error;  // empty: none
  };
  const Case cases[] = {
      {"/v2/x", 200, 200, ""},
      {"/v2/x", 204, 204, ""},
      {"/v2/x", 201, 201, "failed to send request: response code 201"},
      {"/v2/x", 404, 404, "failed to send request: response code 404"},
      {"/v2/x", 503, 503, "failed to send request: response code 503"},
      {"/v2/x", 304, 0, "failed to end client trace: not interested in response code 304"},
      {"", 200, 0, "path is empty"},
      {"/a-b", 200, 0, "failed to start client trace: cannot add invalid path pattern"},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    gateway_.AnswerNext({c.answer});
    const ExchangeResult result = Send(c.path);
    EXPECT_EQ(result.status, c.status) << c.path << " " << c.answer;
    EXPECT_EQ(result.result ? "" : result.result.error().Text(), c.error) << c.path << " " << c.answer;
    // A 304 reaches the gateway although the exchange reports status 0, so it is recognised by its
    // answer; six of the eight cases count.
    if (c.status != 0 || c.answer == 304) ++sent;
  }
  EXPECT_EQ(gateway_.Count(), sent) << "requests that fail before sending never reach the gateway";
  // The name is the client's title, the path with "/" turned into "_", and the status class. 200,
  // 204 and 201 make 3: a 201 is filed as 2xx even though the exchange reports it as an error.
  EXPECT_EQ(chainmonitoring::Get()->Histogram("ToZANT_VX_v2_x_2xx")->GetCount(), 3u);
  EXPECT_EQ(chainmonitoring::Get()->Histogram("ToZANT_VX_v2_x_4xx")->GetCount(), 1u);
  EXPECT_EQ(chainmonitoring::Get()->Histogram("ToZANT_VX_v2_x_5xx")->GetCount(), 1u);
}

TEST_F(CurlClientTest, LargeBodyGoesOutAtOnceWithoutExpectContinue) {
  // libcurl asks "Expect: 100-continue" for bodies above 1 MiB unless told not to, which costs a round trip.
  const std::string body = "[" + std::string(2 << 20, ' ') + "]";
  auto url = base::ParseUrl("http://127.0.0.1:" + std::to_string(gateway_.Port()));
  ASSERT_TRUE(url.has_value());
  const ExchangeResult result = client_.Request(*url, "POST", "/v2/x", body);
  EXPECT_TRUE(result.result.has_value()) << result.result.error().Text();
  const auto requests = gateway_.Requests();
  // Stops the test when nothing arrived, since the lines below index requests[0].
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].expect, std::nullopt);
  EXPECT_EQ(requests[0].content_type, "application/json");
  // 2 << 20 spaces plus two brackets make 2097154 bytes, and all of them must arrive unchanged.
  EXPECT_EQ(requests[0].body, body);
}

}  // namespace
}  // namespace platform::vx::client
