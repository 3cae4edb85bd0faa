#include "platform/amqp/name_lookup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "platform/base/mutex.hpp"

namespace platform::amqp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A resolver that answers only when the test opens its gate, counting the lookups it was asked for.
struct Gate {
  base::Mutex mutex;
  std::condition_variable opened_cv;
  bool opened GUARDED_BY(mutex) = false;
  std::atomic<int> lookups{0};  // notified on every change

  void Open() EXCLUDES(mutex) {
    {
      base::MutexLock lock(mutex);
      opened = true;
    }
    opened_cv.notify_all();
  }
};

// The resolver shares the gate, so that a lookup thread left behind never outlives it.
NameLookup::Resolver GatedResolver(std::shared_ptr<Gate> gate) {
  return [gate](const std::string&) -> base::Result<std::vector<std::string>> {
    ++gate->lookups;
    gate->lookups.notify_all();
    base::MutexLock lock(gate->mutex);
    lock.Wait(gate->opened_cv, [&]() REQUIRES(gate->mutex) { return gate->opened; });
    return std::vector<std::string>{"192.0.2.7"};
  };
}

TEST(NameLookupTest, NumericHostsNeedNoLookup) {
  NameLookup lookup([](const std::string&) -> base::Result<std::vector<std::string>> {
    return base::Fail("must not be asked");
  });
  for (const std::string host : {"127.0.0.1", "::1", "fe80::1"}) {
    base::Result<std::vector<std::string>> found = lookup.Resolve(host, Clock::now(), {});
    ASSERT_TRUE(found) << found.error().Text();
    EXPECT_EQ(*found, std::vector<std::string>{host});
  }
}

TEST(NameLookupTest, SystemResolverFindsLocalhostAndNamesItsFailures) {
  NameLookup lookup;
  base::Result<std::vector<std::string>> found =
      lookup.Resolve("localhost", Clock::now() + std::chrono::seconds(5), {});
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_FALSE(found->empty());
  base::Result<std::vector<std::string>> missing =
      lookup.Resolve("no-such-host.invalid", Clock::now() + std::chrono::seconds(5), {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with("lookup no-such-host.invalid: ")) << missing.error().Text();
}

TEST(NameLookupTest, SlowResolverCostsTheCallerOnlyItsDeadlineAndIsNotAskedTwice) {
  auto gate = std::make_shared<Gate>();
  NameLookup lookup(GatedResolver(gate));
  for (int attempt = 0; attempt < 2; ++attempt) {
    base::Result<std::vector<std::string>> late =
        lookup.Resolve("broker.example", Clock::now() + milliseconds(50), {});
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().Text().starts_with("lookup broker.example: no answer within"))
        << late.error().Text();
  }
  // The second attempt waited for the lookup under way instead of starting another.
  EXPECT_EQ(gate->lookups.load(), 1);

  gate->Open();
  base::Result<std::vector<std::string>> found =
      lookup.Resolve("broker.example", Clock::now() + std::chrono::seconds(10), {});
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(*found, std::vector<std::string>{"192.0.2.7"});
}

TEST(NameLookupTest, StopEndsTheWaitAndDestructionDoesNotWaitForTheResolver) {
  auto gate = std::make_shared<Gate>();
  {
    NameLookup lookup(GatedResolver(gate));
    std::stop_source stop;
    stop.request_stop();
    base::Result<std::vector<std::string>> stopped =
        lookup.Resolve("broker.example", Clock::now() + std::chrono::hours(1), stop.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().Text(), "lookup broker.example: stopped");
  }  // the lookup thread still waits at the gate: the destructor left it, and it ends once the gate opens
  gate->Open();
}

TEST(NameLookupTest, StopRequestedDuringTheWaitEndsIt) {
  auto gate = std::make_shared<Gate>();
  {
    NameLookup lookup(GatedResolver(gate));
    std::stop_source stop;
    // Stops once the lookup thread is inside the resolver, while Resolve waits for it (or is about to).
    std::jthread stopper([&] {
      gate->lookups.wait(0);
      stop.request_stop();
    });
    base::Result<std::vector<std::string>> stopped =
        lookup.Resolve("broker.example", Clock::now() + std::chrono::minutes(1), stop.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().Text(), "lookup broker.example: stopped");
  }
  gate->Open();
}

}  // namespace
}  // namespace platform::amqp
