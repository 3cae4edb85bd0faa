#include "platform/base/channel.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>

namespace platform::base::channel_internal {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kNoneReady = static_cast<std::size_t>(-1);

// A cheap generator per thread for the random choice among ready channels; it needs no quality, only
// enough spread that no channel is favoured.
std::uint_fast32_t NextRandom() {
  thread_local std::minstd_rand engine(
      static_cast<std::uint_fast32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()) | 1));
  return engine();
}

}  // namespace

void Waiter::Notify() {
  MutexLock lock(mutex_);
  notified_ = true;
  wake_.notify_one();
}

void Waiter::Wait(const std::stop_token& stop, Clock::time_point deadline) {
  // A stop request is delivered as a notification; the caller checks the token after waking.
  std::stop_callback wake_on_stop(stop, [this] { Notify(); });
  MutexLock lock(mutex_);
  if (deadline == Clock::time_point::max()) {
    lock.Wait(wake_, [this]() REQUIRES(mutex_) { return notified_; });
  } else {
    lock.WaitUntil(wake_, deadline, [this]() REQUIRES(mutex_) { return notified_; });
  }
  notified_ = false;
}

void Selectable::AddWaiter(Waiter* waiter) {
  MutexLock lock(mutex_);
  waiters_.push_back(waiter);
  // Sequentially consistent, so that the caller's next look at the channel cannot pass it (see the header).
  receivers_waiting_.fetch_add(1, std::memory_order_seq_cst);
}

void Selectable::RemoveWaiter(Waiter* waiter) {
  MutexLock lock(mutex_);
  auto found = std::ranges::find(waiters_, waiter);
  if (found == waiters_.end()) return;
  waiters_.erase(found);
  receivers_waiting_.fetch_sub(1, std::memory_order_relaxed);
}

// One WaitAny call: its channels, its waiter, and the waiter's registration with the channels, which
// the destructor undoes, so that no channel keeps a pointer to the waiter after the call.
class Selection {
 public:
  explicit Selection(std::span<Selectable* const> channels) : channels_(channels) {}
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

  ~Selection() {
    if (!registered_) return;
    for (Selectable* channel : channels_) {
      if (channel != nullptr) channel->RemoveWaiter(&waiter_);
    }
  }

  bool Registered() const { return registered_; }

  void Register() {
    registered_ = true;
    for (Selectable* channel : channels_) {
      if (channel != nullptr) channel->AddWaiter(&waiter_);
    }
  }

  // A ready case chosen uniformly at random: the position of a ready channel, channels_.size() for the
  // passed deadline, or kNoneReady.
  std::size_t PickReady(bool deadline_passed) const {
    std::size_t picked = deadline_passed ? channels_.size() : kNoneReady;
    std::uint_fast32_t ready_count = deadline_passed ? 1 : 0;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      if (channels_[i] == nullptr || !channels_[i]->Ready()) continue;
      ++ready_count;
      if (ready_count == 1 || NextRandom() % ready_count == 0) picked = i;
    }
    return picked;
  }

  void Wait(const std::stop_token& stop, Clock::time_point deadline) { waiter_.Wait(stop, deadline); }

  // Watches the channels without locks for up to some tens of microseconds, until one looks ready, `stop`
  // is requested or `deadline` passes: an item that follows within that time is taken without the cost of
  // registering, sleeping and being woken, which would otherwise set the pace of a busy consumer. The
  // budget is the calling task's own (WaitAny has one consumer per channel) and adapts as in SpinUntil,
  // so that a consumer whose items come seldom soon stops spinning after every wake-up.
  void Spin(const std::stop_token& stop, Clock::time_point deadline) const {
    thread_local std::atomic<int> budget{kMaxSpinRounds};
    int round = 0;
    SpinUntil(budget, [&] {
      if (stop.stop_requested()) return true;
      for (Selectable* channel : channels_) {
        if (channel != nullptr && channel->Ready()) return true;
      }
      return deadline != Clock::time_point::max() && (round++ % 16) == 15 && Clock::now() >= deadline;
    });
  }

 private:
  std::span<Selectable* const> channels_;
  Waiter waiter_;
  bool registered_ = false;
};

std::optional<std::size_t> WaitAnyOf(std::span<Selectable* const> channels, const std::stop_token& stop,
                                     Clock::time_point deadline) {
  Selection selection(channels);
  bool spun = false;
  for (;;) {
    if (stop.stop_requested()) return std::nullopt;
    const bool deadline_passed = deadline != Clock::time_point::max() && Clock::now() >= deadline;
    const std::size_t picked = selection.PickReady(deadline_passed);
    if (picked < channels.size()) return picked;
    if (picked == channels.size()) return std::nullopt;
    // Nothing is ready. Register only now, so that the common case of a queued item costs no registration,
    // and look once more before sleeping: a send between the look and the registration notifies nobody.
    if (selection.Registered()) {
      selection.Wait(stop, deadline);
    } else if (!spun) {
      selection.Spin(stop, deadline);
      spun = true;
    } else {
      selection.Register();
    }
  }
}

}  // namespace platform::base::channel_internal
