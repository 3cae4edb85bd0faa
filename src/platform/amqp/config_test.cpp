#include "platform/amqp/config.hpp"

#include <gtest/gtest.h>

namespace platform::amqp {
namespace {

TEST(AmqpConfigTest, Validate) {
  struct Case {
    std::string url, authentication, error;  // empty error: valid
  };
  const Case cases[] = {
      {"", "", "missing url parameter"},
      {"amqp://broker", "", ""},
      {"amqps://user:secret@broker:5671/path", "AZURESB", ""},
      {"AMQP://broker", "ANONYMOUS", ""},
      {"amqp://broker", "SASL", ""},
      {"http://broker", "", "unsupported url scheme http"},
      {"broker:5672", "", "unsupported url scheme broker"},
      {"amqp://bro ker", "", "invalid url"},
      {"amqp://broker:port", "", "invalid url"},
      {"amqp://broker", "sasl", "unsupported authentication method sasl"},
      {"amqp://broker", "PLAIN", "unsupported authentication method PLAIN"},
      {"ftp://x", "PLAIN", "unsupported url scheme ftp"},  // first failure wins
  };
  for (const Case& c : cases) {
    Config config;
    config.url = c.url;
    config.authentication = c.authentication;
    auto valid = config.Validate();
    EXPECT_EQ(valid ? "" : valid.error().Text(), c.error) << c.url << " " << c.authentication;
  }
}

}  // namespace
}  // namespace platform::amqp
