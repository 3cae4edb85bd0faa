// Channel<T>: the bounded, closable, Go-style queue that connects the service's tasks.
//
// A channel holds at most Capacity() items (capacity 1 or more; there is no unbuffered rendezvous form).
// Senders block while it is full, receivers block while it is empty, and Close() ends it: every blocked
// sender and receiver wakes up, later sends fail and drop their value, and receivers still get the items
// that were queued before the close, then nullopt. A full channel is the service's back-pressure: a handler
// blocked in Send holds up the reading of its HTTP body and so the client's TCP socket.
//
// WaitAny lets ONE consumer task wait on several channels at once, plus a deadline and a stop token, the
// way a Go `select` does; it then takes the item with TryReceive.
//
// Ownership and threads: the component that starts the producing and consuming tasks owns the channel and
// destroys it only after every call on it has returned (stop and join the tasks first). All members may be
// called from any thread at the same time.
//
// Locking: each channel has one mutex, held only while its ring of items and its list of waiters are touched
// (T's move operations and destructor are the only outside code that runs under it). A channel notifies
// the waiters of WaitAny while holding its own mutex, so the lock order is: channel mutex, then waiter
// mutex, never the reverse; a waiter never takes a channel mutex while holding its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

namespace platform::base {

namespace channel_internal {

// The wake-up flag of one task blocked in WaitAny. It lives on that task's stack and is registered with
// every channel the task waits on for the duration of the wait.
class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Marks the waiter notified and wakes it. Called by channels while they hold their own mutex.
  void Notify();

  // Blocks until Notify was called (since the last Wait), `stop` is requested or `deadline` has passed,
  // then clears the notification. `deadline` may be time_point::max() for none.
  void Wait(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool notified_ = false;  // guarded by mutex_
};

// The part of a channel that WaitAny sees, independent of the item type.
class Selectable {
 public:
  Selectable(const Selectable&) = delete;
  Selectable& operator=(const Selectable&) = delete;

 protected:
  Selectable() = default;
  virtual ~Selectable() { assert(waiters_.empty()); }

  // True when a receive would not block: an item is queued or the channel is closed. mutex_ must be held.
  virtual bool ReadyLocked() const = 0;
  // The same without the lock: may be stale, but is exact for a caller that has taken mutex_ since the
  // last change (as WaitAny has, once it is registered).
  virtual bool ReadyHint() const = 0;

  // Wakes every registered waiter. mutex_ must be held.
  void NotifyWaitersLocked() {
    for (Waiter* waiter : waiters_) waiter->Notify();
  }

  mutable std::mutex mutex_;

 private:
  friend class Selection;

  bool Ready() const {
    std::lock_guard lock(mutex_);
    return ReadyLocked();
  }
  void AddWaiter(Waiter* waiter);
  void RemoveWaiter(Waiter* waiter);

  std::vector<Waiter*> waiters_;  // guarded by mutex_
};

// A short busy pause (some tens of nanoseconds) for a thread that is about to check a condition again.
inline void PauseBriefly() {
  for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
  }
}

// The body of WaitAny over type-erased channels; a null entry is never ready.
std::optional<std::size_t> WaitAnyOf(std::span<Selectable* const> channels, const std::stop_token& stop,
                                     std::chrono::steady_clock::time_point deadline);

}  // namespace channel_internal

template <class T>
class Channel final : public channel_internal::Selectable {
 public:
  // `capacity` must be at least 1.
  explicit Channel(std::size_t capacity) : slots_(capacity) { assert(capacity >= 1); }

  // Queues `value`, blocking while the channel is full. Returns false, dropping `value`, when the channel
  // is closed (before or while waiting).
  bool Send(T value) { return Send(std::move(value), std::stop_token()); }

  // As Send(value), and also returns false, dropping `value`, when `stop` is requested while waiting.
  bool Send(T value, std::stop_token stop) {
    std::stop_callback wake_on_stop(stop, [this] { WakeAll(not_full_); });
    {
      std::unique_lock lock = LockQuickly();
      WaitLocked(
          lock, not_full_, [this] { return size_hint_.load(std::memory_order_relaxed) < slots_.size(); },
          [&] { return closed_ || size_ < slots_.size() || stop.stop_requested(); });
      if (closed_ || size_ == slots_.size()) return false;
      PushLocked(std::move(value));
    }
    not_empty_.notify_one();
    return true;
  }

  // Queues `value` when there is room, without blocking. Returns false, dropping `value`, when the channel
  // is full or closed.
  bool TrySend(T value) {
    {
      std::unique_lock lock = LockQuickly();
      if (closed_ || size_ == slots_.size()) return false;
      PushLocked(std::move(value));
    }
    not_empty_.notify_one();
    return true;
  }

  // The oldest item, blocking while the channel is empty and open. nullopt once the channel is closed and
  // drained.
  std::optional<T> Receive() { return Receive(std::stop_token()); }

  // As Receive(), and also nullopt when `stop` is requested while waiting (queued items stay queued).
  std::optional<T> Receive(std::stop_token stop) {
    std::stop_callback wake_on_stop(stop, [this] { WakeAll(not_empty_); });
    std::optional<T> item;
    {
      std::unique_lock lock = LockQuickly();
      WaitLocked(
          lock, not_empty_, [this] { return size_hint_.load(std::memory_order_relaxed) > 0; },
          [&] { return closed_ || size_ > 0 || stop.stop_requested(); });
      if (size_ == 0) return std::nullopt;
      item = PopLocked();
    }
    not_full_.notify_one();
    return item;
  }

  // The oldest item if one is queued, without blocking; nullopt when the channel is empty (open or closed).
  std::optional<T> TryReceive() {
    std::optional<T> item;
    {
      std::unique_lock lock = LockQuickly();
      if (size_ == 0) return std::nullopt;
      item = PopLocked();
    }
    not_full_.notify_one();
    return item;
  }

  // Moves every queued item to the end of `out`, without blocking; returns how many. A consumer that
  // takes what has piled up in one step pays for the lock once per batch instead of once per item, which
  // keeps a busy hand-off from being paced by the lock. 0 when the channel is empty (open or closed).
  std::size_t TryReceiveAll(std::vector<T>& out) {
    std::size_t taken = 0;
    {
      std::unique_lock lock = LockQuickly();
      taken = size_;
      while (size_ > 0) out.push_back(*PopLocked());
    }
    if (taken > 0) not_full_.notify_all();
    return taken;
  }

  // Closes the channel: later sends fail, blocked senders fail, blocked receivers and WaitAny calls wake
  // up; queued items can still be received. Calling Close again does nothing.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      closed_hint_.store(true, std::memory_order_relaxed);
      NotifyWaitersLocked();
    }
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  bool IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // The number of queued items; only a snapshot while other threads use the channel.
  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return size_;
  }

  std::size_t Capacity() const { return slots_.size(); }

 private:
  bool ReadyLocked() const override { return closed_ || size_ > 0; }
  bool ReadyHint() const override {
    return size_hint_.load(std::memory_order_relaxed) > 0 || closed_hint_.load(std::memory_order_relaxed);
  }

  void PushLocked(T&& value) {
    std::size_t tail = head_ + size_;
    if (tail >= slots_.size()) tail -= slots_.size();
    slots_[tail].emplace(std::move(value));
    size_hint_.store(++size_, std::memory_order_relaxed);
    NotifyWaitersLocked();
  }

  std::optional<T> PopLocked() {
    std::optional<T> item(std::move(slots_[head_]));
    slots_[head_].reset();
    if (++head_ == slots_.size()) head_ = 0;
    size_hint_.store(--size_, std::memory_order_relaxed);
    return item;
  }

  // Waits until `ready()` holds. When the other side runs on another core it usually answers within
  // microseconds, so the wait first watches `hint()` (a lock-free view of the state) before it sleeps: this
  // saves both threads the sleep and the wake-up, which otherwise set the pace of a hand-off through a
  // small channel. The spin adapts: it grows while spinning pays off and shrinks while the wait ends in a
  // sleep anyway, so a consumer that mostly idles burns next to no CPU.
  template <class Hint, class Ready>
  void WaitLocked(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, Hint hint,
                  Ready ready) {
    if (ready()) return;
    const int budget = spin_budget_.load(std::memory_order_relaxed);
    lock.unlock();
    int round = 0;
    while (round < budget && !hint()) {
      channel_internal::PauseBriefly();
      ++round;
    }
    lock.lock();
    const bool spun_enough = round < budget;
    spin_budget_.store(spun_enough ? std::min(kMaxSpinRounds, budget * 2 + 1) : budget - budget / 16,
                       std::memory_order_relaxed);
    condition.wait(lock, ready);
  }

  // About 35 microseconds at most, enough to cover a wake-up on a loaded machine.
  static constexpr int kMaxSpinRounds = 200;

  // Takes mutex_, spinning briefly while another thread holds it. Critical sections here last some tens of
  // nanoseconds, while a contended std::mutex puts the thread to sleep in the kernel at once; under a busy
  // hand-off that sleep, not the work, would set the pace.
  std::unique_lock<std::mutex> LockQuickly() const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    for (int round = 0; round < kLockSpinRounds && !lock.owns_lock(); ++round) {
      channel_internal::PauseBriefly();
      lock.try_lock();
    }
    if (!lock.owns_lock()) lock.lock();
    return lock;
  }

  static constexpr int kLockSpinRounds = 100;

  // Wakes every thread waiting on `condition` after a stop request. Taking the mutex first makes sure a
  // waiter has either not yet checked its stop token or is already asleep and gets this notification.
  void WakeAll(std::condition_variable& condition) {
    { std::lock_guard lock(mutex_); }
    condition.notify_all();
  }

  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::vector<std::optional<T>> slots_;  // a ring of capacity slots; guarded by mutex_
  std::size_t head_ = 0;                 // guarded by mutex_
  std::size_t size_ = 0;                 // guarded by mutex_
  bool closed_ = false;                  // guarded by mutex_
  // A copy of size_ that waiters read without the lock, only to decide when to stop spinning.
  std::atomic<std::size_t> size_hint_{0};
  std::atomic<bool> closed_hint_{false};  // a copy of closed_, read the same way
  // How many rounds WaitLocked spins before it sleeps; adapted by every wait.
  std::atomic<int> spin_budget_{kMaxSpinRounds};
};

namespace channel_internal {

template <class T>
Selectable* AsSelectable(Channel<T>& channel) {
  return &channel;
}

template <class T>
Selectable* AsSelectable(Channel<T>* channel) {
  return channel;
}

inline Selectable* AsSelectable(std::nullptr_t) { return nullptr; }

}  // namespace channel_internal

// Blocks the calling task until one of `channels` is ready (has an item or is closed), `deadline` has
// passed, or `stop` is requested, like a Go `select` over receives plus a timer and a context.
//
// Each of `channels` is a Channel<T>& or a Channel<T>* of any item type; a null pointer stands for an absent
// channel and is never ready. Returns the (zero-based) position of a ready channel; the caller then takes
// the item with TryReceive (nullopt there means the channel is closed and drained). Returns nullopt when
// `stop` is requested (this wins over ready channels, so that a task stops promptly) or when the deadline
// has passed. Pass std::chrono::steady_clock::time_point::max() for no deadline.
//
// When several channels are ready, or channels are ready and the deadline has passed, the choice among
// them is made at random, as Go does, so that a busy channel cannot starve the others or the timer.
//
// Meant for one consumer per channel: with two consumers the item seen here may be gone before
// TryReceive. It does not poll: it registers a waiter with each channel, which Send and Close notify.
template <class... Channels>
std::optional<std::size_t> WaitAny(std::stop_token stop, std::chrono::steady_clock::time_point deadline,
                                   Channels&&... channels) {
  static_assert(sizeof...(Channels) > 0, "WaitAny needs at least one channel");
  channel_internal::Selectable* const list[] = {channel_internal::AsSelectable(channels)...};
  return channel_internal::WaitAnyOf(list, stop, deadline);
}

}  // namespace platform::base
