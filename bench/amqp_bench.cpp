// AMQP send rates against the rhea test peer (tests/amqp_peer) on loopback, started by the benchmark.
//
//   AmqpSender/threads:1   one thread sends one envelope at a time through AmqpConnection and waits for
//                          its settlement
//   AmqpSender/threads:4   four threads share one link, each waiting for its own settlement
//   BareCallback/1, /4     the reference a plain Proton sender reaches: in its own container thread, the
//                          next message leaves from the settlement callback of an earlier one (1 or 4 in
//                          flight); no thread waits
//   BareBlocking/threads:1, /threads:4
//                          a minimal synchronous sender on plain Proton: the calling thread hands the send
//                          to the container's work queue and waits for the settlement, as AmqpConnection
//                          does, without its bookkeeping
//   SideBySide/1, /4       batches of the three alternated, so that all meet the same load of the machine:
//                          connection_per_s, callback_per_s, blocking_per_s and the connection's rate as a
//                          share of each
//
// Rates are items_per_second. The peer needs Node.js and `npm ci --prefix tests/amqp_peer`; the source
// tree is found through QEL_SOURCE_DIR, or next to this file when that is not set.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <proton/connection.hpp>
#include <proton/connection_options.hpp>
#include <proton/container.hpp>
#include <proton/message.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/sender.hpp>
#include <proton/tracker.hpp>
#include <proton/work_queue.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/amqp/amqp_connection.hpp"
#include "platform/amqp/designation.hpp"
#include "platform/amqp/message_builder.hpp"
#include "platform/amqp/proton_value.hpp"
#include "platform/logging/output.hpp"
#include "testing/amqp_peer.hpp"

namespace {

using namespace platform::amqp;

constexpr char kAddress[] = "pubsub/zant/toshore/1234/qel/measurements/v1";
constexpr int kBatch = 500;  // messages per iteration of the bare Proton reference

// A measurement-like envelope of about 300 bytes.
Message Envelope() {
  List measurements;
  for (int i = 0; i < 5; ++i) {
    measurements.emplace_back(Map{{"name", "DB_VAR_" + std::to_string(i)},
                                  {"value", 12.5 + i},
                                  {"created", "2024-03-01T10:00:00+01:00"}});
  }
  return *NewMessageBuilder()
              .WithSubject(kAddress)
              .WithCreationTimestamp(std::chrono::system_clock::now())
              .WithExpiration(std::chrono::minutes(10))
              .WithProperty("x-generated-by", "qel_kvor")
              .WithProperty("sequence", std::int64_t{1})
              .WithProperty("designation", Designation("1234"))
              .WithPayload(Map{{"enumeration", "measurements-v1"},
                               {"created", "2024-03-01T10:00:00+01:00"},
                               {"measurements", measurements}})
              .Build();
}

// The service's message as a Proton message, for the senders written on Proton alone (Proton's encoder
// adds its empty header section when they send it).
proton::message AsProtonMessage(const Message& message) {
  const std::string bytes = *EncodeMessage(message);
  proton::message result;
  result.decode(std::vector<char>(bytes.begin(), bytes.end()));
  return result;
}

// Senders written directly on Proton: the callback-driven way of Proton's own examples (Run), and a
// minimal synchronous one (SendAndWait).
class BareSender final : public proton::messaging_handler {
 public:
  BareSender(std::string url, proton::message message) : url_(std::move(url)), message_(std::move(message)) {
    container_.auto_stop(false);
    thread_ = std::thread([this] { container_.run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_ != nullptr; });
  }
  ~BareSender() override {
    stopping_ = true;  // stopping aborts the connection: no error then
    container_.stop();
    thread_.join();
  }

  // Sends `count` messages with at most `window` unsettled, from the container thread, and returns once
  // all are settled.
  void Run(int count, int window) {
    {
      std::lock_guard lock(mutex_);
      finished_ = false;
    }
    queue_->add([this, count, window] {
      remaining_ = count;
      unsettled_ = 0;
      window_ = window;
      Fill();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return finished_; });
  }

  // Sends one message and waits for its settlement; any thread.
  void SendAndWait() {
    Waiter waiter;
    queue_->add([this, &waiter] { waiting_.emplace(sender_.send(message_), &waiter); });
    std::unique_lock lock(waiter.mutex);
    waiter.settled.wait(lock, [&waiter] { return waiter.done; });
  }

 private:
  struct Waiter {
    std::mutex mutex;
    std::condition_variable settled;
    bool done = false;  // guarded by mutex
  };

  void on_container_start(proton::container& container) override {
    container.connect(url_, proton::connection_options().sasl_enabled(false));
  }
  void on_connection_open(proton::connection& connection) override { connection.open_sender(kAddress); }
  void on_sender_open(proton::sender& sender) override {
    sender_ = sender;
    std::lock_guard lock(mutex_);
    queue_ = &sender.work_queue();
    changed_.notify_all();
  }
  void on_tracker_settle(proton::tracker& tracker) override {
    if (auto it = waiting_.find(tracker); it != waiting_.end()) {
      Waiter* waiter = it->second;
      waiting_.erase(it);
      {
        std::lock_guard lock(waiter->mutex);
        waiter->done = true;
      }
      waiter->settled.notify_one();
      return;
    }
    --unsettled_;
    Fill();
    if (remaining_ == 0 && unsettled_ == 0) {
      std::lock_guard lock(mutex_);
      finished_ = true;
      changed_.notify_all();
    }
  }
  void on_error(const proton::error_condition& condition) override {
    if (stopping_) return;
    std::fprintf(stderr, "bare Proton sender: %s\n", condition.what().c_str());
    std::abort();
  }

  void Fill() {
    while (remaining_ > 0 && unsettled_ < window_) {
      sender_.send(message_);
      --remaining_;
      ++unsettled_;
    }
  }

  const std::string url_;
  const proton::message message_;
  proton::container container_{*this};
  proton::sender sender_;                       // container thread
  int remaining_ = 0;                           // container thread
  int unsettled_ = 0;                           // container thread
  int window_ = 1;                              // container thread
  std::map<proton::tracker, Waiter*> waiting_;  // container thread
  std::mutex mutex_;
  std::condition_variable changed_;
  proton::work_queue* queue_ = nullptr;  // guarded by mutex_ until set
  bool finished_ = false;                // guarded by mutex_
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The peer, one AmqpConnection with its sender, and the bare reference, shared by all benchmarks.
struct Fixture {
  Fixture() {
    if (std::getenv("QEL_SOURCE_DIR") == nullptr) {
      const std::string source = std::filesystem::path(__FILE__).parent_path().parent_path().string();
      ::setenv("QEL_SOURCE_DIR", source.c_str(), 1);
    }
    platform::logging::SetLoggerLevel(platform::logging::Level::kError);
    if (const std::string error = peer.Start(); !error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    connection = *NewAmqpConnection(Config{peer.Url(), "", "", "", ""});
    platform::base::Result<std::shared_ptr<Sender>> got = connection->GetSender(kAddress);
    if (!got) {
      std::fprintf(stderr, "cannot attach a sender: %s\n", got.error().Text().c_str());
      std::abort();
    }
    sender = *got;
    bare = std::make_unique<BareSender>(peer.Url(), AsProtonMessage(message));
  }
  ~Fixture() {
    bare.reset();
    connection->Close();
  }

  qel::testing::AmqpPeer peer;
  const Message message = Envelope();
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Sender> sender;
  std::unique_ptr<BareSender> bare;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void AmqpSender(benchmark::State& state) {
  Fixture& fixture = Shared();
  for (auto _ : state) {
    if (!fixture.sender->Send(fixture.message)) {
      state.SkipWithError("send failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AmqpSender)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2);

void BareCallback(benchmark::State& state) {
  Fixture& fixture = Shared();
  for (auto _ : state) fixture.bare->Run(kBatch, static_cast<int>(state.range(0)));
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BareCallback)->Arg(1)->Arg(4)->UseRealTime()->MinTime(2);

void BareBlocking(benchmark::State& state) {
  Fixture& fixture = Shared();
  for (auto _ : state) fixture.bare->SendAndWait();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareBlocking)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2);

// Runs `send` `count` times, spread over `threads` threads.
template <class Send>
void FromThreads(int threads, int count, Send send) {
  std::vector<std::jthread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&send, n = count / threads] {
      for (int i = 0; i < n; ++i) send();
    });
  }
}

void SideBySide(benchmark::State& state) {
  Fixture& fixture = Shared();
  const int threads = static_cast<int>(state.range(0));
  using Seconds = std::chrono::duration<double>;
  Seconds connection{};
  Seconds callback{};
  Seconds blocking{};
  const auto timed = [](Seconds& total, auto work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    total += std::chrono::steady_clock::now() - start;
  };
  for (auto _ : state) {
    timed(connection, [&] {
      FromThreads(threads, kBatch, [&] {
        if (!fixture.sender->Send(fixture.message)) std::abort();
      });
    });
    timed(callback, [&] { fixture.bare->Run(kBatch, threads); });
    timed(blocking, [&] { FromThreads(threads, kBatch, [&] { fixture.bare->SendAndWait(); }); });
  }
  const double messages = static_cast<double>(state.iterations()) * kBatch;
  state.counters["connection_per_s"] = messages / connection.count();
  state.counters["callback_per_s"] = messages / callback.count();
  state.counters["blocking_per_s"] = messages / blocking.count();
  state.counters["share_of_callback"] = callback.count() / connection.count();
  state.counters["share_of_blocking"] = blocking.count() / connection.count();
}
BENCHMARK(SideBySide)->Arg(1)->Arg(4)->UseRealTime()->MinTime(4);

}  // namespace
