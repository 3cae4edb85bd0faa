/*
 * Checks the finished AMQP message field by field, and the default addresses that go with the
 * message kinds. The first test builds a message from known values and compares subject, times,
 * properties and body. The second needs no message, only a default address template.
 */
#include "service/outputs/amqp_message.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/amqp/address_template.hpp"

namespace qel::outputs {
namespace {

namespace amqp = platform::amqp;
using namespace std::chrono_literals;

TEST(AmqpMessageTest, EnvelopeAroundThePayload) {
  const auto created =
      platform::base::Time::Utc(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + 10h);
  amqp::Map root;
  amqp::Set(root, "code", "E1");
  const auto message = BuildAmqpMessage({.address = "pubsub/zant/toshore/1234/qel/events/v1",
                                         .created = created,
                                         .generated_by = "qel_kvor",
                                         .sequence = 7,
                                         .rolling_stock_number = "1234"},
                                        root);
  // Stops the test here on failure, since the lines below dereference the message.
  ASSERT_TRUE(message.has_value()) << message.error().Text();
  ASSERT_TRUE(message->properties.has_value());
  EXPECT_EQ(message->properties->subject, "pubsub/zant/toshore/1234/qel/events/v1");
  EXPECT_EQ(message->properties->creation_time, created.Instant());
  // Created at 10:00 UTC, the message has to expire at 10:10.
  EXPECT_EQ(message->properties->absolute_expiry_time, created.Instant() + 10min);
  const amqp::Map& properties = *message->application_properties;
  // The size is asserted first because the entries are then read by index, which also fixes their
  // order.
  ASSERT_EQ(properties.size(), 3u);
  EXPECT_EQ(properties[0], (amqp::MapEntry{"x-generated-by", "qel_kvor"}));
  EXPECT_EQ(properties[1], (amqp::MapEntry{"sequence", std::int64_t{7}}));
  // The text "1234" has to arrive as a 16-bit number, not as a string.
  EXPECT_EQ(properties[2], (amqp::MapEntry{"designation", std::uint16_t{1234}}));
  // The payload was a bare map, so the body is expected to be a list holding just that map.
  EXPECT_EQ(message->body, amqp::Value(amqp::List{root}));
}

TEST(AmqpMessageTest, TheDefaultAddressOfEveryKind) {
  const amqp::AddressTemplate addresses;
  EXPECT_EQ(addresses.For("42", kAmqpEvents), "pubsub/zant/toshore/42/qel/events/v1");
  EXPECT_EQ(addresses.For("42", kAmqpMeasurements), "pubsub/zant/toshore/42/qel/measurements/v1");
  EXPECT_EQ(addresses.For("42", kAmqpCounters), "pubsub/zant/toshore/42/qel/counters/v1");
}

}  // namespace
}  // namespace qel::outputs
