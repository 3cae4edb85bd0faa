#include "platform/amqp/outage_buffer.hpp"

#include <gtest/gtest.h>

namespace platform::amqp {
namespace {

using Admission = OutageBuffer::Admission;

Message Numbered(std::int64_t n) {
  Message message;
  message.body = Value(n);
  return message;
}

std::int64_t NumberOf(const OutageBuffer::Entry& entry) { return *entry.message.body->Get<std::int64_t>(); }

TEST(OutageBufferTest, WithoutCapacityNothingIsKept) {
  OutageBuffer buffer(0);
  EXPECT_FALSE(buffer.Enabled());
  EXPECT_EQ(buffer.Admit(true, "a", Numbered(1)), Admission::kSendNow);
  EXPECT_EQ(buffer.Admit(false, "a", Numbered(1)), Admission::kRefused);
  EXPECT_EQ(buffer.Size(), 0u);
}

TEST(OutageBufferTest, KeepsInOrderDropsTheOldestWhenFullAndHoldsBackNewMessagesUntilEmpty) {
  OutageBuffer buffer(2);
  EXPECT_EQ(buffer.Admit(false, "a", Numbered(1)), Admission::kBuffered);
  EXPECT_EQ(buffer.Admit(false, "b", Numbered(2)), Admission::kBuffered);
  EXPECT_EQ(buffer.Admit(false, "a", Numbered(3)), Admission::kBufferedDroppingOldest);
  // Connected again, but older messages wait: the new one queues behind them.
  EXPECT_EQ(buffer.Admit(true, "a", Numbered(4)), Admission::kBufferedDroppingOldest);
  ASSERT_EQ(buffer.Size(), 2u);
  EXPECT_EQ(NumberOf(*buffer.Front()), 3);
  EXPECT_EQ(buffer.Front()->address, "a");
  buffer.Pop();
  EXPECT_EQ(NumberOf(*buffer.Front()), 4);
  buffer.Pop();
  EXPECT_FALSE(buffer.Front());
  EXPECT_EQ(buffer.Admit(true, "a", Numbered(5)), Admission::kSendNow);
  EXPECT_EQ(buffer.Admit(false, "a", Numbered(6)), Admission::kBuffered);
  EXPECT_EQ(buffer.Clear(), 1u);
}

}  // namespace
}  // namespace platform::amqp
