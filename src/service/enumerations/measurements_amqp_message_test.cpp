/*
 * Builds whole messages and checks body and envelope against hand-written values. The fixture
 * fixes the local zone, because the expected "created" text holds an offset that would otherwise
 * depend on the machine. One test uses a local update time, the other a UTC time that lies in the
 * past.
 */
#include "service/enumerations/measurements_amqp_message.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "testing/scoped_env.hpp"

namespace qel::enumerations {
namespace {

namespace amqp = platform::amqp;
using namespace std::chrono;
using platform::base::Time;

amqp::enumeration_files::EnumerationV1 File(std::string identifier) {
  amqp::enumeration_files::EnumerationV1 file;
  file.version = "1.0.0";
  file.header.identifier = std::move(identifier);
  return file;
}

// The local zone is two hours east of UTC for the duration of a test.
class MeasurementsAmqpMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In a POSIX TZ string the offset counts westwards, so the minus sign gives UTC+2. The C
    // library takes the new value over at tzset.
    env_.Set("TZ", "XYZ-2");
    ::tzset();
  }
  void TearDown() override { ::tzset(); }

 private:
  qel::testing::ScopedEnv env_;
};

TEST_F(MeasurementsAmqpMessageTest, BodyIsOneRootMapAndTheEnvelopeFollowsTheUpdateTime) {
  // 10:15:30.250 UTC reads as 12:15:30 in the test's zone; the expected "created" text drops the
  // fraction, while the creation time is compared with the full instant.
  const Time updated = Time::Local(sys_days(2024y / March / 1) + 10h + 15min + 30s + 250ms);
  // Values of different types, one of them default-constructed, show that the list is carried over
  // element by element.
  const amqp::List values = {amqp::Value(std::int32_t{7}), amqp::Value(), amqp::Value("on")};

  const auto message = PrepareMeasurementsAmqpMessage("pubsub/zant/toshore/1234/qel/measurements/v1", updated,
                                                      values, File("kvor_measurements_v3"), 9, "1234");
  ASSERT_TRUE(message.has_value()) << message.error().Text();

  // The body is compared as a whole, so an additional key in the root would fail the test as a
  // wrong value does.
  amqp::Map root;
  amqp::Set(root, "enumeration", "kvor_measurements_v3");
  amqp::Set(root, "created", "2024-03-01T12:15:30+02:00");
  amqp::Set(root, "measurements", values);
  EXPECT_EQ(message->body, amqp::Value(amqp::List{root}));

  ASSERT_TRUE(message->properties.has_value());
  EXPECT_EQ(message->properties->subject, "pubsub/zant/toshore/1234/qel/measurements/v1");
  EXPECT_EQ(message->properties->creation_time, updated.Instant());
  EXPECT_EQ(message->properties->absolute_expiry_time, updated.Instant() + 10min);
  ASSERT_TRUE(message->application_properties.has_value());
  const amqp::Map& properties = *message->application_properties;
  EXPECT_EQ(*amqp::Find(properties, "x-generated-by"), amqp::Value("qel_kvor"));
  EXPECT_EQ(*amqp::Find(properties, "sequence"), amqp::Value(std::int64_t{9}));
  // The designation was passed as the text "1234" and is expected as an unsigned 16-bit number.
  EXPECT_EQ(*amqp::Find(properties, "designation"), amqp::Value(std::uint16_t{1234}));
}

TEST_F(MeasurementsAmqpMessageTest, AnOldEventContextGivesAMessageThatHasAlreadyExpired) {
  // An event's start time arrives in UTC and keeps its "Z".
  const Time started = Time::Utc(floor<seconds>(system_clock::now()) - 15min);

  const auto message = PrepareMeasurementsAmqpMessage("address", started, {}, File("id"), 1, "1234");
  ASSERT_TRUE(message.has_value()) << message.error().Text();
  EXPECT_EQ(message->properties->absolute_expiry_time, started.Instant() + 10min);
  // Started 15 minutes ago with a life of 10 minutes, the message expired about 5 minutes before
  // it was built; building it succeeds all the same.
  EXPECT_LT(*message->properties->absolute_expiry_time, system_clock::now());
  const amqp::Map& root = *message->body->Get<amqp::List>()->at(0).Get<amqp::Map>();
  EXPECT_EQ(*amqp::Find(root, "created"), amqp::Value(started.Rfc3339()));
  EXPECT_EQ(started.Rfc3339().back(), 'Z');
  EXPECT_EQ(*amqp::Find(root, "measurements"), amqp::Value(amqp::List{}));
}

}  // namespace
}  // namespace qel::enumerations
