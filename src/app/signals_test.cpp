#include "app/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>

namespace qel::app {
namespace {

class SignalWatcherTest : public ::testing::Test {
 protected:
  // Tests run one per process; blocking here, before the watcher's thread exists, is what main() does.
  void SetUp() override { SignalWatcher::BlockTerminationSignals(); }
};

TEST_F(SignalWatcherTest, LatchesASignalUntilSomebodyWaits) {
  SignalWatcher watcher;
  ::kill(::getpid(), SIGTERM);
  EXPECT_EQ(watcher.WaitForSignal(), SIGTERM);
  ::kill(::getpid(), SIGINT);
  EXPECT_EQ(watcher.WaitForSignal(), SIGINT);
}

TEST_F(SignalWatcherTest, SignalSentBeforeTheWatcherStartsIsNotLost) {
  ::kill(::getpid(), SIGTERM);  // stays pending: blocked everywhere
  SignalWatcher watcher;
  EXPECT_EQ(watcher.WaitForSignal(), SIGTERM);
}

TEST_F(SignalWatcherTest, HandlerTakesSignalsWhileSet) {
  SignalWatcher watcher;
  std::promise<int> handled;
  watcher.SetHandler([&handled](int signal) { handled.set_value(signal); });
  ::kill(::getpid(), SIGINT);
  auto result = handled.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(result.get(), SIGINT);

  // Without a handler signals are latched again.
  watcher.ClearHandler();
  ::kill(::getpid(), SIGTERM);
  EXPECT_EQ(watcher.WaitForSignal(), SIGTERM);
}

TEST_F(SignalWatcherTest, LatchedSignalGoesToTheNextHandler) {
  SignalWatcher watcher;
  ::kill(::getpid(), SIGTERM);
  // Whether the signal is latched before a handler is set or arrives while one is set, exactly one handler
  // receives it.
  std::promise<int> handled;
  auto result = handled.get_future();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::atomic<bool> delivered = false;
  while (!delivered && std::chrono::steady_clock::now() < deadline) {
    watcher.SetHandler([&](int signal) {
      if (!delivered) handled.set_value(signal);
      delivered = true;
    });
    watcher.ClearHandler();
  }
  ASSERT_TRUE(delivered);
  EXPECT_EQ(result.get(), SIGTERM);
}

}  // namespace
}  // namespace qel::app
