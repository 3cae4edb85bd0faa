/*
 * Sends requests through the CORS middleware and checks both the headers of the answer and whether
 * the wrapped handler ran. Layered puts the middleware in front of a handler that answers 204, so
 * a 200 shows that the layer answered by itself, and the call count confirms it. The two table
 * tests use the default options, where any origin is allowed and POST is the only listed method;
 * the last test swaps in other settings.
 */
#include "platform/health/cors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/fake_http.hpp"

namespace platform::health {
namespace {

using qel::testing::FakeRequest;
using qel::testing::RecordingResponseWriter;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* kAllowOrigin = "Access-Control-Allow-Origin";
constexpr const char* kAllowMethods = "Access-Control-Allow-Methods";
constexpr const char* kAllowHeaders = "Access-Control-Allow-Headers";
// The order counts: the values are compared in sequence, as HandlePreflight adds them.
const std::vector<std::string> kPreflightVary = {"Origin", "Access-Control-Request-Method",
                                                 "Access-Control-Request-Headers"};

// The CORS layer in front of a handler that counts its calls and answers 204.
struct Layered {
  // The inner handler captures this, so a Layered has to stay where it was built: the handler in a
  // copy would still count into the original.
  explicit Layered(CorsOptions options = {})
      : handler(NewCors(std::move(options))(
            http::MakeHandler([this](http::ResponseWriter& writer, http::Request&) {
              ++calls;
              writer.WriteHeader(204);
            }))) {}

  // The request lives only for this call; the recorded answer is returned by value, so a test can
  // inspect it afterwards.
  RecordingResponseWriter Serve(std::string method, const std::map<std::string, std::string>& headers) {
    FakeRequest request(std::move(method), "/events/stream");
    for (const auto& [name, value] : headers) request.With(name, value);
    RecordingResponseWriter writer;
    handler->ServeHttp(writer, request);
    return writer;
  }

  int calls = 0;
  std::shared_ptr<http::Handler> handler;
};

TEST(CorsTest, AnswersPreflightRequestsItself) {
  const struct {
    const char* what;
    std::map<std::string, std::string> headers;
    const char* allow_methods;  // nullptr: no allow headers at all
    const char* allow_headers;  // nullptr: no Access-Control-Allow-Headers
  } cases[] = {
      {"POST", {{"Origin", "http://diagbox"}, {"Access-Control-Request-Method", "POST"}}, "POST", nullptr},
      {"OPTIONS",
       {{"Origin", "http://diagbox"}, {"Access-Control-Request-Method", "OPTIONS"}},
       "OPTIONS",
       nullptr},
      {"lower case",
       {{"Origin", "http://diagbox"}, {"Access-Control-Request-Method", "post"}},
       "POST",
       nullptr},
      {"PUT", {{"Origin", "http://diagbox"}, {"Access-Control-Request-Method", "PUT"}}, nullptr, nullptr},
      {"no origin", {{"Access-Control-Request-Method", "POST"}}, nullptr, nullptr},
      {"empty origin", {{"Origin", ""}, {"Access-Control-Request-Method", "POST"}}, nullptr, nullptr},
      {"allowed headers",
       {{"Origin", "http://diagbox"},
        {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "content-type,ACCEPT, origin"}},
       "POST",
       "Content-Type, Accept, Origin"},
      {"other header",
       {{"Origin", "http://diagbox"},
        {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "Content-Type, X-Trace"}},
       nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Layered for each case starts the count at 0, so one case cannot hide a call made in
    // another.
    Layered layered;
    auto answer = layered.Serve("OPTIONS", c.headers);
    // These checks hold for refused cases as well: a pre-flight for PUT still gets 200 and the
    // three Vary values, only without allow headers.
    EXPECT_EQ(layered.calls, 0);
    EXPECT_EQ(answer.Code(), 200);
    const http::Headers& headers = answer.SentHeaders();
    EXPECT_THAT(headers.Values("Vary"), ElementsAreArray(kPreflightVary));
    if (c.allow_methods == nullptr) {
      EXPECT_FALSE(headers.Has(kAllowOrigin));
      EXPECT_FALSE(headers.Has(kAllowMethods));
    } else {
      EXPECT_EQ(headers.Get(kAllowOrigin), "*");
      EXPECT_EQ(headers.Get(kAllowMethods), c.allow_methods);
    }
    if (c.allow_headers == nullptr) {
      EXPECT_FALSE(headers.Has(kAllowHeaders));
    } else {
      // "content-type,ACCEPT, origin" comes back as "Content-Type, Accept, Origin": canonical
      // names in the order asked, with no empty name from the comma followed by a space.
      EXPECT_EQ(headers.Get(kAllowHeaders), c.allow_headers);
    }
    // The defaults are no credentials and a max_age of 0, and each of these leaves its header out
    // altogether.
    EXPECT_FALSE(headers.Has("Access-Control-Allow-Credentials"));
    EXPECT_FALSE(headers.Has("Access-Control-Max-Age"));
  }
}

TEST(CorsTest, PassesOtherRequestsOnWithVaryOrigin) {
  const struct {
    const char* method;
    std::map<std::string, std::string> headers;
    bool allowed;
  } cases[] = {
      {"POST", {{"Origin", "http://diagbox"}}, true},
      {"OPTIONS", {{"Origin", "http://diagbox"}}, true},  // a plain OPTIONS is not a pre-flight
      {"OPTIONS", {{"Origin", "http://diagbox"}, {"Access-Control-Request-Method", ""}}, true},
      {"POST", {}, false},
      {"GET", {{"Origin", "http://diagbox"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Layered layered;
    auto answer = layered.Serve(c.method, c.headers);
    // The handler runs once in refused cases too: GET is not an allowed method here, yet it
    // reaches the handler and gets its 204.
    EXPECT_EQ(layered.calls, 1);
    EXPECT_EQ(answer.Code(), 204);
    const http::Headers& headers = answer.SentHeaders();
    EXPECT_THAT(headers.Values("Vary"), ElementsAre("Origin"));
    // Get gives an empty optional for an absent header, so one comparison covers both the allowed
    // and the refused cases.
    EXPECT_EQ(headers.Get(kAllowOrigin), c.allowed ? std::optional<std::string_view>("*") : std::nullopt);
    EXPECT_FALSE(headers.Has(kAllowMethods));
  }
}

TEST(CorsTest, HonoursOtherSettings) {
  // The origin and the method differ in case from what the requests below send, and Origin is
  // missing from the header list although the pre-flight asks for it; both must still be accepted.
  // The space in "x-trace origin" also tests the second separator.
  Layered layered(CorsOptions{.allowed_origins = {"http://Diagbox"},
                              .allowed_methods = {"put"},
                              .allowed_headers = {"X-Trace"},
                              .allow_credentials = true,
                              .max_age = 600});
  auto preflight = layered.Serve("OPTIONS", {{"Origin", "http://diagbox"},
                                             {"Access-Control-Request-Method", "PUT"},
                                             {"Access-Control-Request-Headers", "x-trace origin"}});
  const http::Headers& headers = preflight.SentHeaders();
  EXPECT_EQ(headers.Get(kAllowOrigin), "http://diagbox");  // the request's origin, not "*"
  EXPECT_EQ(headers.Get(kAllowMethods), "PUT");
  EXPECT_EQ(headers.Get(kAllowHeaders), "X-Trace, Origin");
  EXPECT_EQ(headers.Get("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(headers.Get("Access-Control-Max-Age"), "600");

  // Each of these two requests fails one check only: the first has an allowed method but another
  // origin, the second the allowed origin but a method that is not listed.
  EXPECT_FALSE(layered.Serve("PUT", {{"Origin", "http://other"}}).SentHeaders().Has(kAllowOrigin));
  EXPECT_FALSE(layered.Serve("POST", {{"Origin", "http://diagbox"}}).SentHeaders().Has(kAllowOrigin));
  // The layer answered the pre-flight itself, so only the PUT and the POST were counted: 0 + 1 + 1
  // = 2.
  EXPECT_EQ(layered.calls, 2);

  Layered passthrough(CorsOptions{.options_passthrough = true});
  auto passed = passthrough.Serve("OPTIONS", {{"Origin", "x"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(passthrough.calls, 1);
  // The 204 comes from the wrapped handler: with passthrough on, the layer adds its headers but
  // writes no status.
  EXPECT_EQ(passed.Code(), 204);
  EXPECT_EQ(passed.SentHeaders().Get(kAllowOrigin), "*");
}

}  // namespace
}  // namespace platform::health
