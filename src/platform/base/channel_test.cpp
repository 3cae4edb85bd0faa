/*
 * Exercises a bounded channel and the WaitAny selector, first from one thread and then with
 * senders, receivers and closers racing. The small tests pin one rule each: FIFO order, blocking
 * at capacity, draining after a close, and waking on a stop or a deadline. The later stress tests
 * share StartProducers and SequenceCheck, where tagged items let a consumer prove order and counts
 * prove that nothing was lost. Threads are std::jthread objects that join on destruction, so the
 * channels and counters they reference are declared before them. A closed channel ends a
 * consumer's loop, so each stress test closes its channels after or while its senders run.
 */
#include "platform/base/channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform::base {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono_literals::operator""ms;

// With this deadline only a channel or a stop request can end a WaitAny call.
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// Polls `condition` until it holds or a generous deadline passes.
bool Eventually(const std::function<bool()>& condition) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  // The condition is tested before the clock, so one that already holds succeeds however late the
  // thread was scheduled.
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ChannelTest, TrySendAndTryReceiveKeepFifoOrderWithinCapacity) {
  Channel<std::string> channel(3);
  EXPECT_EQ(channel.Capacity(), 3u);
  EXPECT_FALSE(channel.TryReceive().has_value());
  EXPECT_TRUE(channel.TrySend("a"));
  EXPECT_TRUE(channel.TrySend("b"));
  EXPECT_TRUE(channel.TrySend("c"));
  // "a", "b" and "c" fill the three slots, so TrySend refuses "d" at once instead of waiting.
  EXPECT_FALSE(channel.TrySend("d"));
  EXPECT_EQ(channel.Size(), 3u);

  // An empty optional compares unequal to a value, so one check covers both presence and content.
  EXPECT_EQ(channel.TryReceive(), "a");
  EXPECT_TRUE(channel.TrySend("e"));  // the ring wraps around
  EXPECT_EQ(channel.Receive(), "b");
  EXPECT_EQ(channel.Receive(), "c");
  EXPECT_EQ(channel.Receive(), "e");
  EXPECT_FALSE(channel.TryReceive().has_value());
  EXPECT_EQ(channel.Size(), 0u);
}

TEST(ChannelTest, SenderBlocksWhileFullUntilAReceiveMakesRoom) {
  Channel<int> channel(1);
  ASSERT_TRUE(channel.Send(1));
  std::atomic<bool> started = false;
  std::atomic<bool> sent = false;
  // A plain bool suffices: the sender writes it before storing to the atomic `sent`, and the test
  // reads it after seeing `sent` and joining.
  bool send_result = false;
  std::jthread sender([&] {
    started = true;
    send_result = channel.Send(2);
    sent = true;
  });
  // Without this wait the polling below could finish before the sender thread had even begun.
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  // However long we look, a full channel must not take the second item.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_FALSE(sent.load());
    ASSERT_EQ(channel.Size(), 1u);
    std::this_thread::yield();
  }

  // Taking 1 frees the only slot, which is what lets the pending Send(2) complete.
  EXPECT_EQ(channel.Receive(), 1);
  ASSERT_TRUE(Eventually([&] { return sent.load(); }));
  sender.join();
  EXPECT_TRUE(send_result);
  EXPECT_EQ(channel.Receive(), 2);
}

TEST(ChannelTest, CloseKeepsQueuedItemsAndRefusesNewOnes) {
  Channel<int> channel(3);
  ASSERT_TRUE(channel.Send(1));
  ASSERT_TRUE(channel.Send(2));
  channel.Close();
  channel.Close();  // idempotent
  EXPECT_TRUE(channel.IsClosed());
  // Two of the three slots are used, so these refusals come from the close and not from a lack of
  // room.
  EXPECT_FALSE(channel.Send(3));
  EXPECT_FALSE(channel.TrySend(3));
  EXPECT_EQ(channel.Receive(), 1);
  EXPECT_EQ(channel.TryReceive(), 2);
  // Once closed and drained, the blocking Receive returns nullopt instead of waiting, which is how
  // the consumer loops further down terminate.
  EXPECT_EQ(channel.Receive(), std::nullopt);
  EXPECT_EQ(channel.TryReceive(), std::nullopt);
}

TEST(ChannelTest, TryReceiveAllTakesEveryQueuedItemInOrderAndMakesRoom) {
  Channel<int> channel(3);
  // The leading 0 shows that TryReceiveAll appends: after three items `out` has four elements
  // while the call returns 3.
  std::vector<int> out = {0};
  EXPECT_EQ(channel.TryReceiveAll(out), 0u);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(channel.TrySend(i));
  EXPECT_FALSE(channel.TrySend(4));
  EXPECT_EQ(channel.TryReceiveAll(out), 3u);
  EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(channel.TrySend(4));  // room again, and the ring wraps
  channel.Close();
  EXPECT_EQ(channel.TryReceiveAll(out), 1u);
  EXPECT_EQ(out.back(), 4);
  EXPECT_EQ(channel.TryReceiveAll(out), 0u);  // closed and drained
}

TEST(ChannelTest, CloseWakesEveryBlockedSenderAndReceiver) {
  Channel<int> empty(2);
  Channel<int> full(1);
  ASSERT_TRUE(full.Send(7));
  // Counted just before the blocking call, so 6 means that all threads are about to call, not that
  // they are asleep. A thread that arrives after the close must get the same result as one woken
  // by it.
  std::atomic<int> started = 0;
  std::atomic<int> finished = 0;
  std::atomic<int> wrong_results = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      ++started;
      if (empty.Receive().has_value()) ++wrong_results;
      ++finished;
    });
    // `i` is captured by value because the loop variable changes, and then goes away, while the
    // thread runs.
    threads.emplace_back([&, i] {
      ++started;
      if (full.Send(i)) ++wrong_results;
      ++finished;
    });
  }
  ASSERT_TRUE(Eventually([&] { return started == 6; }));
  empty.Close();
  full.Close();
  ASSERT_TRUE(Eventually([&] { return finished == 6; }));
  EXPECT_EQ(wrong_results, 0);
  // The item queued before the close is still delivered, and nothing else.
  EXPECT_EQ(full.Receive(), 7);
  EXPECT_EQ(full.Receive(), std::nullopt);
}

TEST(ChannelTest, StopRequestWakesBlockedSendAndReceive) {
  Channel<int> empty(1);
  Channel<int> full(1);
  ASSERT_TRUE(full.Send(1));
  std::stop_source stop;
  // Both results start as the opposite of what is expected, so a thread that failed to store its
  // result would be noticed.
  std::optional<int> received = 0;
  bool sent = true;
  std::jthread receiver([&] { received = empty.Receive(stop.get_token()); });
  std::jthread sender([&] { sent = full.Send(2, stop.get_token()); });
  // The stop may arrive before or during the calls. Neither can proceed, with one channel empty
  // and the other full, so both orders give the same outcome.
  stop.request_stop();
  receiver.join();
  sender.join();
  EXPECT_EQ(received, std::nullopt);
  EXPECT_FALSE(sent);
  // A stop ends only the waiting calls; the channel stays open and keeps its item.
  EXPECT_FALSE(empty.IsClosed());
  EXPECT_EQ(full.Size(), 1u);

  // An already requested stop does not keep a possible operation from happening.
  EXPECT_EQ(full.Receive(stop.get_token()), 1);
  EXPECT_TRUE(full.Send(3, stop.get_token()));
  // The slot now holds 3, so this send would have to wait, and the requested stop makes it give up
  // instead.
  EXPECT_FALSE(full.Send(4, stop.get_token()));
}

TEST(ChannelTest, WaitAnyReportsChannelsThatItemsArriveOnFromOtherThreads) {
  Channel<int> numbers(2);
  Channel<std::string> words(2);
  constexpr int kItems = 2000;
  std::jthread producer([&] {
    for (int i = 0; i < kItems; ++i) {
      // Multiples of 3 go to `words`, which gives 667 strings and 1333 numbers out of 2000.
      if (i % 3 == 0) {
        words.Send(std::to_string(i));
      } else {
        numbers.Send(i);
      }
    }
    numbers.Close();
    words.Close();
  });

  std::vector<int> got_numbers;
  std::vector<int> got_words;
  std::set<std::size_t> open = {0, 1};
  std::stop_source stop;
  while (!open.empty()) {
    // The result is the argument's position: 0 for `numbers`, 1 for `words`. No stop or deadline
    // applies here, so nullopt would be an error.
    std::optional<std::size_t> ready = WaitAny(stop.get_token(), kNoDeadline, numbers, words);
    ASSERT_TRUE(ready.has_value());
    if (*ready == 0) {
      if (std::optional<int> item = numbers.TryReceive()) {
        got_numbers.push_back(*item);
      } else {
        // This thread is the only receiver, so a ready channel without an item must be closed and
        // drained. It is still passed to WaitAny and may be reported again; erasing an absent
        // index does nothing.
        open.erase(0);
      }
    } else {
      ASSERT_EQ(*ready, 1u);
      if (std::optional<std::string> item = words.TryReceive()) {
        got_words.push_back(std::stoi(*item));
      } else {
        open.erase(1);
      }
    }
  }
  ASSERT_EQ(got_numbers.size() + got_words.size(), static_cast<std::size_t>(kItems));
  EXPECT_TRUE(std::ranges::is_sorted(got_numbers));
  EXPECT_TRUE(std::ranges::is_sorted(got_words));
  for (int word : got_words) EXPECT_EQ(word % 3, 0);
}

TEST(ChannelTest, WaitAnyReturnsNulloptOnceTheDeadlinePasses) {
  Channel<int> channel(1);
  std::stop_source stop;
  const Clock::time_point deadline = Clock::now() + 30ms;
  EXPECT_EQ(WaitAny(stop.get_token(), deadline, channel), std::nullopt);
  EXPECT_GE(Clock::now(), deadline);
  EXPECT_EQ(WaitAny(stop.get_token(), Clock::now() - 1ms, channel), std::nullopt);
}

TEST(ChannelTest, WaitAnyReportsAClosedChannel) {
  Channel<int> quiet(1);
  Channel<int> closing(1);
  std::stop_source stop;
  std::jthread closer([&] { closing.Close(); });
  // Nothing is ever sent to `quiet`, so only the close can end the wait, whether it happens before
  // or during the call.
  EXPECT_EQ(WaitAny(stop.get_token(), kNoDeadline, quiet, closing), 1u);
  EXPECT_EQ(closing.TryReceive(), std::nullopt);
}

TEST(ChannelTest, WaitAnyWakesOnStopAndStopWinsOverReadyChannels) {
  Channel<int> channel(1);
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_EQ(WaitAny(stop.get_token(), kNoDeadline, channel), std::nullopt);
  stopper.join();

  ASSERT_TRUE(channel.Send(1));
  // Unlike Receive with a stop token, which still takes an available item, WaitAny reports nothing
  // once a stop is requested.
  EXPECT_EQ(WaitAny(stop.get_token(), kNoDeadline, channel), std::nullopt);
}

TEST(ChannelTest, WaitAnyTreatsNullChannelsAsNeverReady) {
  Channel<int>* absent = nullptr;
  Channel<std::string> present(1);
  std::stop_source stop;
  EXPECT_EQ(WaitAny(stop.get_token(), Clock::now() + 5ms, absent, nullptr), std::nullopt);

  std::jthread producer([&] { present.Send("x"); });
  // Null arguments keep their place in the numbering, so `present` is reported as 1 although it is
  // the only real channel.
  EXPECT_EQ(WaitAny(stop.get_token(), kNoDeadline, absent, &present, nullptr), 1u);
  EXPECT_EQ(present.TryReceive(), "x");
}

TEST(ChannelTest, WaitAnyChoosesAmongReadyCasesSoThatNoneStarves) {
  Channel<int> first(1);
  Channel<int> second(1);
  ASSERT_TRUE(first.Send(1));
  ASSERT_TRUE(second.Send(2));
  std::stop_source stop;
  std::set<std::optional<std::size_t>> seen;
  // Nothing is received, so both channels stay ready on each call, and the loop ends as soon as
  // both indices have turned up.
  for (int i = 0; i < 1000 && seen.size() < 2; ++i) {
    seen.insert(WaitAny(stop.get_token(), kNoDeadline, first, second));
  }
  EXPECT_EQ(seen, (std::set<std::optional<std::size_t>>{0u, 1u}));

  // A passed deadline competes with a ready channel, like a due timer in a Go select.
  seen.clear();
  const Clock::time_point passed = Clock::now() - 1ms;
  // `first` still holds its item, so both outcomes are open on each call, with nullopt standing
  // for the deadline. A stop request, by contrast, would win each time.
  for (int i = 0; i < 1000 && seen.size() < 2; ++i) seen.insert(WaitAny(stop.get_token(), passed, first));
  EXPECT_EQ(seen, (std::set<std::optional<std::size_t>>{std::nullopt, 0u}));
}

// Producers send (producer, sequence) pairs; every consumer must see each producer's items in order, and all
// consumers together every item exactly once.
struct Tagged {
  int producer;
  // Counts up from 0 separately for each producer.
  int sequence;
};

constexpr int kProducers = 4;
constexpr int kPerProducer = 10000;

// Spreads the producers over the channels by index: with two channels, producers 0 and 2 feed the
// first, 1 and 3 the second. The caller keeps the channels alive until the returned threads are
// joined, which clearing or destroying the vector does.
std::vector<std::jthread> StartProducers(std::vector<Channel<Tagged>*> channels) {
  std::vector<std::jthread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, channel = channels[p % channels.size()]] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(channel->Send(Tagged{p, i}));
    });
  }
  return producers;
}

// Checks the order of items seen by one consumer. It has no locking, so each consumer thread needs
// its own instance, read by others only after that thread is joined.
class SequenceCheck {
 public:
  void Add(const Tagged& item) {
    // Strictly greater rather than exactly one more, because another consumer may take the items
    // between: 0, 3, 4 is valid here, while a repeat or a step back fails.
    EXPECT_GT(item.sequence, last_[item.producer]);
    last_[item.producer] = item.sequence;
    ++count_;
  }
  int Count() const { return count_; }

 private:
  // Needs one -1 per producer, so that the first sequence number, 0, counts as an advance.
  int last_[kProducers] = {-1, -1, -1, -1};
  int count_ = 0;
};

TEST(ChannelTest, ManyProducersAndConsumersLoseAndReorderNothing) {
  Channel<Tagged> channel(8);
  std::atomic<std::size_t> max_size = 0;
  // Sized up front and never grown, since the consumer threads hold references to the elements.
  std::vector<SequenceCheck> checks(2);
  {
    // The inner scope joins the consumers before their counts are read.
    std::vector<std::jthread> consumers;
    for (SequenceCheck& check : checks) {
      consumers.emplace_back([&channel, &check, &max_size] {
        while (std::optional<Tagged> item = channel.Receive()) {
          check.Add(*item);
          std::size_t size = channel.Size();
          if (size > max_size) max_size = size;
        }
      });
    }
    StartProducers({&channel}).clear();  // joins the producers
    // Closing only after the producers are joined means that no Send is refused, and it lets the
    // consumers drain the rest and leave.
    channel.Close();
  }
  EXPECT_EQ(checks[0].Count() + checks[1].Count(), kProducers * kPerProducer);
  EXPECT_LE(max_size, channel.Capacity());
}

TEST(ChannelTest, WaitAnyConsumerGetsEveryItemFromManyProducers) {
  Channel<Tagged> left(4);
  Channel<Tagged> right(4);
  std::vector<std::jthread> producers = StartProducers({&left, &right});
  // Joining and closing happen on a separate thread because the producers can finish only while
  // this one keeps receiving: each channel holds just 4 items.
  std::jthread closer([&] {
    producers.clear();
    left.Close();
    right.Close();
  });

  SequenceCheck check;
  std::stop_source stop;
  int open = 2;
  // Pointers let a drained channel be replaced by null, so WaitAny stops reporting it and waits
  // for the other alone.
  Channel<Tagged>* channels[] = {&left, &right};
  while (open > 0) {
    std::optional<std::size_t> ready = WaitAny(stop.get_token(), kNoDeadline, channels[0], channels[1]);
    ASSERT_TRUE(ready.has_value());
    if (std::optional<Tagged> item = channels[*ready]->TryReceive()) {
      check.Add(*item);
    } else {
      channels[*ready] = nullptr;  // closed and drained: absent from now on
      --open;
    }
  }
  EXPECT_EQ(check.Count(), kProducers * kPerProducer);
}

TEST(ChannelTest, EveryAcceptedSendIsReceivedWhenCloseRacesWithSenders) {
  // Capacities 1 and 2 are where the ring's positions wrap around on every item.
  for (std::size_t capacity : {1u, 2u, 10u}) {
    for (int round = 0; round < 50; ++round) {
      Channel<int> channel(capacity);
      std::atomic<int> accepted = 0;
      std::vector<std::jthread> senders;
      for (int s = 0; s < 2; ++s) {
        senders.emplace_back([&] {
          // At most 400 sends per round; a refused send ends its loop uncounted.
          for (int i = 0; i < 200 && channel.Send(i); ++i) ++accepted;
        });
      }
      int received = 0;
      std::jthread closer([&] {
        // Waits for at least 21 accepted items, so that the close lands after traffic has started.
        ASSERT_TRUE(Eventually([&] { return accepted > 20; }));
        channel.Close();
      });
      while (channel.Receive()) ++received;
      // A sender increments `accepted` after Send returns, so the total is final only once the
      // senders are joined.
      senders.clear();
      EXPECT_EQ(received, accepted) << "capacity " << capacity;
    }
  }
}

}  // namespace
}  // namespace platform::base
