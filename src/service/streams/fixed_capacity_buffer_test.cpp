/*
 * Exercises the buffer first from one thread, where a refused put, the order of a flush and the
 * meaning of a capacity below 1 can be checked exactly, then from several producer threads at
 * once. The threaded tests keep their producers in an inner scope whose end joins them, so what
 * follows reads final results.
 */
#include "service/streams/fixed_capacity_buffer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qel::streams {
namespace {

// The elements are move-only, so this compiles only while Put and Flush move elements and never
// copy them.
TEST(FixedCapacityBufferTest, FullBufferRefusesNewElementsKeepsTheOldestAndFlushMakesRoom) {
  FixedCapacityBuffer<std::unique_ptr<int>> buffer(2);
  EXPECT_TRUE(buffer.Put(std::make_unique<int>(1)).has_value());
  EXPECT_TRUE(buffer.Put(std::make_unique<int>(2)).has_value());
  const auto full = buffer.Put(std::make_unique<int>(3));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().Text(), "cannot add object, buffer is full");
  EXPECT_TRUE(full.error().Is(kErrBufferFull));

  std::vector<std::unique_ptr<int>> flushed = buffer.Flush();
  ASSERT_EQ(flushed.size(), 2u);
  EXPECT_EQ(*flushed[0], 1);
  EXPECT_EQ(*flushed[1], 2);
  // The first flush took both elements, and the refused 3 was not kept for a later one.
  EXPECT_TRUE(buffer.Flush().empty());

  // Room again for `capacity` elements after a flush.
  EXPECT_TRUE(buffer.Put(std::make_unique<int>(4)).has_value());
  EXPECT_TRUE(buffer.Put(std::make_unique<int>(5)).has_value());
  EXPECT_FALSE(buffer.Put(std::make_unique<int>(6)).has_value());
  flushed = buffer.Flush();
  ASSERT_EQ(flushed.size(), 2u);
  EXPECT_EQ(*flushed[0], 4);
}

TEST(FixedCapacityBufferTest, CapacityOfZeroOrLessMeansNoLimit) {
  for (const std::int64_t capacity : {0, -1}) {
    SCOPED_TRACE(capacity);
    FixedCapacityBuffer<int> buffer(capacity);
    EXPECT_TRUE(buffer.Flush().empty());
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(buffer.Put(i).has_value()) << i;
    const std::vector<int> flushed = buffer.Flush();
    ASSERT_EQ(flushed.size(), 10000u);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(flushed[i], i);
  }
}

// Producers put concurrently into a limited buffer that nobody empties: exactly `capacity` puts succeed,
// however the threads interleave.
TEST(FixedCapacityBufferTest, ConcurrentPutsNeverExceedTheCapacity) {
  constexpr int kProducers = 4;
  constexpr int kPutsEach = 100;
  // 400 puts compete for 50 places, so 350 must be refused.
  FixedCapacityBuffer<int> buffer(50);
  std::atomic<int> accepted = 0;
  std::atomic<int> refused = 0;
  {
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&] {
        // The conditional picks one of the two atomics and the increment applies to it, so each
        // put is counted once.
        for (int i = 0; i < kPutsEach; ++i) (buffer.Put(i) ? accepted : refused)++;
      });
    }
  }
  EXPECT_EQ(accepted, 50);
  EXPECT_EQ(refused, kProducers * kPutsEach - 50);
  EXPECT_EQ(buffer.Flush().size(), 50u);
}

// Producers put while a consumer flushes: every element comes out exactly once, and each producer's
// elements in the order it put them.
TEST(FixedCapacityBufferTest, ConcurrentPutAndFlushLoseAndReorderNothing) {
  constexpr int kProducers = 4;
  constexpr int kPutsEach = 5000;
  struct Item {
    int producer;
    int sequence;
  };
  // With no limit, no put can be refused however far the consumer falls behind.
  FixedCapacityBuffer<Item> buffer(0);
  std::vector<int> next_expected(kProducers, 0);
  int received = 0;
  {
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&buffer, p] {
        // A failed ASSERT leaves only this lambda; the consumer would then run into its deadline.
        for (int i = 0; i < kPutsEach; ++i) ASSERT_TRUE(buffer.Put({p, i}).has_value());
      });
    }
    // Bounds the loop, which would otherwise spin for ever if an element were lost.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received < kProducers * kPutsEach) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "received " << received;
      for (const Item& item : buffer.Flush()) {
        // Only the consuming thread touches next_expected, so it needs no lock.
        ASSERT_EQ(item.sequence, next_expected[item.producer]) << "producer " << item.producer;
        ++next_expected[item.producer];
        ++received;
      }
      std::this_thread::yield();
    }
  }
  EXPECT_TRUE(buffer.Flush().empty());
}

}  // namespace
}  // namespace qel::streams
