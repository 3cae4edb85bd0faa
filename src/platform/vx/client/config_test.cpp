/*
 * Checks the URL built from host and port, including the error texts, and the defaults of the two
 * durations.
 */
#include "platform/vx/client/config.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace platform::vx::client {
namespace {

using namespace std::chrono_literals;

TEST(VxConfigTest, GetUrl) {
  struct Case {
    std::string host;
    std::int64_t port;
    std::string result;  // the URL text, or the error
  };
  // With both values missing the host is reported, as it is checked first. The last case passes
  // both checks and fails in the URL parser.
  const Case cases[] = {
      {"", 8080, "host cannot be empty"},
      {"gateway", 0, "port cannot be zero"},
      {"", 0, "host cannot be empty"},
      {"gateway", 8080, "http://gateway:8080"},
      {"10.0.0.1", 80, "http://10.0.0.1:80"},
      {"a b", 80, "parse \"http://a b:80\": invalid character \" \" in host name"},
  };
  for (const Case& c : cases) {
    Config config;
    config.host = c.host;
    config.port = c.port;
    auto url = config.GetUrl();
    EXPECT_EQ(url ? url->String() : url.error().Text(), c.result) << c.host << ":" << c.port;
  }
}

TEST(VxConfigTest, DefaultsApplyOnlyWhenAbsent) {
  EXPECT_EQ(Config{}.GetTimeout(), 1s);
  EXPECT_EQ(Config{}.GetCircuitBreakerTimeout(), 30s);
  // An explicit zero is a value of its own and must not turn into the default.
  Config zero;
  zero.timeout = 0s;
  zero.circuit_breaker_timeout = 0s;
  EXPECT_EQ(zero.GetTimeout(), 0s);
  EXPECT_EQ(zero.GetCircuitBreakerTimeout(), 0s);
}

}  // namespace
}  // namespace platform::vx::client
