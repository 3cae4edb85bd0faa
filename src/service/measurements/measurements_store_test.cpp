/*
 * Checks the store through its public methods: which update wins, that returned maps are
 * independent copies, the limit on names, selection by name, and use from several threads. At and
 * Value build the times and entries, so that a test spells out only the fields it looks at.
 */
#include "service/measurements/measurements_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qel::measurements {
namespace {

using platform::base::Time;
using std::chrono::seconds;

// Small second counts give distinct times that are easy to order: At(1000) is earlier than
// At(2000).
Time At(int seconds_since_epoch) {
  return Time::Local(Time::Clock::time_point(seconds(seconds_since_epoch)));
}

// The times default to the zero time for tests that compare names and values only.
Measurement Value(std::string name, std::string value, Time timestamp = Time(), Time recorded = Time()) {
  return {.name = std::move(name),
          .string_value = std::move(value),
          .timestamp = timestamp,
          .recorded = recorded};
}

TEST(MeasurementsStoreTest, LastUpdateWinsWholeEvenWithAnOlderTimestamp) {
  MeasurementsStore store;
  store.Update(Value("MPU_Speed", "10", At(2000), At(2001)));
  // The timestamp goes back from 2000 to 1000 while the recorded time advances. Finding both new
  // times below shows that the entry was replaced whole, not merged or chosen by age.
  store.Update(Value("MPU_Speed", "9", At(1000), At(3000)));

  const MeasurementsStore::Map all = store.GetAll();
  ASSERT_EQ(all.size(), 1u);
  const Measurement& kept = all.at("MPU_Speed");
  EXPECT_EQ(kept.name, "MPU_Speed");
  EXPECT_EQ(kept.string_value, "9");
  EXPECT_EQ(kept.timestamp, At(1000));
  EXPECT_EQ(kept.recorded, At(3000));
}

TEST(MeasurementsStoreTest, GetAllIsASnapshotThatLaterUpdatesDoNotChange) {
  MeasurementsStore store;
  EXPECT_TRUE(store.GetAll().empty());
  store.Update(Value("A", "1"));
  store.Update(Value("B", "2"));

  const MeasurementsStore::Map snapshot = store.GetAll();
  // One known name and one new name: a snapshot that shared data with the store would show a
  // changed value or a third entry.
  store.Update(Value("A", "changed"));
  store.Update(Value("C", "3"));

  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot.at("A").string_value, "1");
  EXPECT_EQ(snapshot.at("B").string_value, "2");
  const MeasurementsStore::Map now = store.GetAll();
  EXPECT_EQ(now.size(), 3u);
  EXPECT_EQ(now.at("A").string_value, "changed");
}

// Beyond the limit new names are refused while known names keep updating; 0 and less mean no limit.
TEST(MeasurementsStoreTest, NewNamesBeyondTheLimitAreRefusedKnownNamesKeepUpdating) {
  MeasurementsStore store(2);
  EXPECT_EQ(store.MaxVariables(), 2u);
  EXPECT_TRUE(store.Update(Value("A", "1")));
  EXPECT_TRUE(store.Update(Value("B", "1")));
  EXPECT_FALSE(store.Update(Value("C", "1")));
  EXPECT_TRUE(store.Update(Value("A", "2")));
  // Refused a second time: the first refusal left nothing behind that would make "C" a known name.
  EXPECT_FALSE(store.Update(Value("C", "2")));
  EXPECT_EQ(store.Size(), 2u);
  const MeasurementsStore::Map all = store.GetAll();
  EXPECT_EQ(all.at("A").string_value, "2");
  EXPECT_FALSE(all.contains("C"));

  for (const std::int64_t off : {0, -1}) {
    MeasurementsStore unlimited(off);
    EXPECT_EQ(unlimited.MaxVariables(), 0u);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(unlimited.Update(Value("V" + std::to_string(i), "1")));
    EXPECT_EQ(unlimited.Size(), 1000u);
  }
  EXPECT_EQ(MeasurementsStore().MaxVariables(), 100000u);
}

TEST(MeasurementsStoreTest, GetCopiesOnlyTheNamesAskedForThatItHolds) {
  MeasurementsStore store;
  store.Update(Value("A", "1", At(10), At(11)));
  store.Update(Value("B", "2"));
  store.Update(Value("C", "3"));
  // Four names yield two entries: "Missing" is not held and the repeated "A" is copied once.
  const std::vector<std::string> names = {"C", "A", "Missing", "A"};
  const MeasurementsStore::Map some = store.Get(names);
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some.at("A").string_value, "1");
  EXPECT_EQ(some.at("A").timestamp, At(10));
  EXPECT_EQ(some.at("A").recorded, At(11));
  EXPECT_EQ(some.at("C").name, "C");
  EXPECT_TRUE(store.Get({}).empty());
}

// Writers each count their own variable up while a reader takes snapshots: every snapshot must be
// consistent (each value seen is one that was written) and the end state holds every writer's last value.
TEST(MeasurementsStoreTest, ConcurrentUpdatesAndSnapshotsKeepEveryWritersLastValue) {
  constexpr int kWriters = 4;
  constexpr int kUpdates = 2000;
  MeasurementsStore store;
  {
    // The threads are joined when this block ends, so the checks after it see the finished store.
    // The store is declared outside because the threads hold a reference to it.
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      // The writer's number is captured by value, since the loop changes w while the thread runs.
      writers.emplace_back([&store, w] {
        for (int i = 1; i <= kUpdates; ++i) {
          store.Update(Value("V" + std::to_string(w), std::to_string(i)));
        }
      });
    }
    std::jthread reader([&store] {
      for (int i = 0; i < 200; ++i) {
        for (const auto& [name, measurement] : store.GetAll()) {
          // A failed assertion here leaves only the reader's lambda; the writers and the checks
          // below still run.
          ASSERT_EQ(name, measurement.name);
          const int value = std::stoi(measurement.string_value);
          ASSERT_TRUE(value >= 1 && value <= kUpdates) << value;
        }
      }
    });
  }
  const MeasurementsStore::Map all = store.GetAll();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kWriters));
  // Each name has a single writer that counts from 1 to 2000 in order, so the last value must be
  // 2000 however the threads interleave.
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(all.at("V" + std::to_string(w)).string_value, "2000");
}

}  // namespace
}  // namespace qel::measurements
