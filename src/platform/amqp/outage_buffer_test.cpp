/*
 * Exercises OutageBuffer from a single thread with small numbered messages. The number is kept in
 * the sequence text, so a test can tell which messages survived and in what order. Admission
 * results, drop counts and the byte total are checked together, since each drop has to change all
 * of them consistently.
 */
#include "platform/amqp/outage_buffer.hpp"

#include <gtest/gtest.h>

namespace platform::amqp {
namespace {

using Admission = OutageBuffer::Admission;

// An entry for `address` whose encoded message is the text of `n`, padded to `size` bytes.
OutageBuffer::Entry Numbered(std::int64_t n, std::string address = "a", std::size_t size = 0) {
  std::string encoded = std::to_string(n);
  // Padding only lengthens: with the default size of 0 the text stays the bare digits.
  if (encoded.size() < size) encoded.resize(size, '.');
  return {.address = std::move(address),
          .encoded = std::move(encoded),
          .expiry = std::nullopt,
          .sequence = std::to_string(n),
          .lost_connections = 0};
}

std::int64_t NumberOf(const OutageBuffer::Entry& entry) { return std::stoll(entry.sequence); }

// Takes the entry by value, so tests can pass temporaries and need not care whether the buffer
// moved from it.
OutageBuffer::Admitted Admit(OutageBuffer& buffer, bool connected, OutageBuffer::Entry entry) {
  return buffer.Admit(connected, std::move(entry));
}

TEST(OutageBufferTest, WithoutCapacityNothingIsKept) {
  OutageBuffer buffer(0, 0);
  EXPECT_FALSE(buffer.Enabled());
  EXPECT_EQ(Admit(buffer, true, Numbered(1)).admission, Admission::kSendNow);
  EXPECT_EQ(Admit(buffer, false, Numbered(1)).admission, Admission::kRefused);
  EXPECT_EQ(buffer.Size(), 0u);
}

TEST(OutageBufferTest, KeepsInOrderDropsTheOldestWhenFullAndHoldsBackNewMessagesUntilEmpty) {
  // Room for two messages and no byte bound, so only the count can force a drop.
  OutageBuffer buffer(2, 0);
  EXPECT_EQ(Admit(buffer, false, Numbered(1)).dropped, 0u);
  EXPECT_EQ(Admit(buffer, false, Numbered(2, "b")).dropped, 0u);
  const OutageBuffer::Admitted third = Admit(buffer, false, Numbered(3));
  EXPECT_EQ(third.admission, Admission::kBuffered);
  EXPECT_EQ(third.dropped, 1u);
  EXPECT_EQ(buffer.CountByAddress(), (std::map<std::string, std::size_t, std::less<>>{{"a", 1}, {"b", 1}}));
  // Connected again, but older messages wait: the new one queues behind them.
  EXPECT_EQ(Admit(buffer, true, Numbered(4)).admission, Admission::kBuffered);
  // Message 4 pushed out message 2 just as 3 pushed out 1, which leaves 3 and 4.
  ASSERT_EQ(buffer.Size(), 2u);
  EXPECT_EQ(NumberOf(*buffer.Front()), 3);
  EXPECT_EQ(buffer.Front()->address, "a");
  buffer.Pop();
  EXPECT_EQ(NumberOf(*buffer.Front()), 4);
  buffer.Pop();
  EXPECT_FALSE(buffer.Front());
  EXPECT_EQ(buffer.Bytes(), 0u);
  EXPECT_EQ(Admit(buffer, true, Numbered(5)).admission, Admission::kSendNow);
  EXPECT_EQ(Admit(buffer, false, Numbered(6)).admission, Admission::kBuffered);
  // Message 5 was left to the caller and never kept, so 6 is the one removed.
  EXPECT_EQ(buffer.Clear(), 1u);
  EXPECT_EQ(buffer.Bytes(), 0u);
}

TEST(OutageBufferTest, TheByteBoundDropsAsManyOfTheOldestAsItTakesAndRefusesWhatCanNeverFit) {
  // Measured, not written as a number, because the cost includes the size of Entry and string
  // capacities, which depend on the standard library.
  const std::size_t one = Numbered(0, "a", 1000).Bytes();
  OutageBuffer buffer(100, 3 * one);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(Admit(buffer, false, Numbered(n, "a", 1000)).dropped, 0u);
  // Three equal entries fill the bound exactly without a drop: reaching it is allowed, passing it
  // is not.
  EXPECT_EQ(buffer.Bytes(), 3 * one);
  // A message two and a half times as large takes the room of all three.
  const OutageBuffer::Admitted large = Admit(buffer, false, Numbered(4, "a", 2500));
  EXPECT_EQ(large.admission, Admission::kBuffered);
  EXPECT_EQ(large.dropped, 3u);
  EXPECT_EQ(NumberOf(*buffer.Front()), 4);
  EXPECT_LE(buffer.Bytes(), 3 * one);
  // One larger than the whole bound is refused and changes nothing.
  EXPECT_EQ(Admit(buffer, false, Numbered(5, "a", 4000)).admission, Admission::kRefused);
  EXPECT_EQ(buffer.Size(), 1u);
}

TEST(OutageBufferTest, LostConnectionsAreCountedPerKeptMessage) {
  OutageBuffer buffer(10, 0);
  OutageBuffer::Entry once = Numbered(1);
  // A count the entry brings along is kept, so the first note makes it 2, while the second message
  // starts from 0.
  once.lost_connections = 1;
  Admit(buffer, false, std::move(once));
  Admit(buffer, false, Numbered(2));
  EXPECT_EQ(buffer.NoteFrontLostConnection(), 2);
  EXPECT_EQ(buffer.NoteFrontLostConnection(), 3);
  buffer.Pop();
  EXPECT_EQ(buffer.NoteFrontLostConnection(), 1);
}

}  // namespace
}  // namespace platform::amqp
