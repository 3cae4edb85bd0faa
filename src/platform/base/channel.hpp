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
// How it works. The items live in a ring of slots, each with a sequence number (a bounded multi-producer,
// multi-consumer queue after D. Vyukov). Senders claim positions by advancing `tail_`, receivers by
// advancing `head_`; a slot's sequence says whether it is free for the sender of a position or holds the
// item for the receiver of that position, so a hand-off between one sender and one receiver moves little
// more than the slot's cache line between their cores, and no lock is taken while items flow. Producer-
// and consumer-side fields sit on separate cache lines.
//
// Closing: the lowest bit of `tail_` is the closed flag, so a send either claims its position before the
// close (and its item will be received) or fails; once closed, `tail_` never changes, and the channel is
// drained when `head_` reaches it.
//
// Blocking: only a side that finds the channel full (senders) or empty (receivers, WaitAny) blocks, after
// a brief adaptive spin. It first counts itself in `senders_waiting_` or `receivers_waiting_`, then checks
// again under `mutex_` and sleeps on a condition variable (WaitAny: on its waiter). The other side, after
// publishing or freeing a slot, reads that count and takes the mutex to notify only when it is non-zero.
// Both the count and the slot sequence are sequentially consistent atomics, so either the waker sees the
// sleeper's count or the sleeper sees the waker's change: no wake-up is lost. Lock order: channel mutex,
// then waiter mutex, never the reverse; a waiter never takes a channel mutex while holding its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/mutex.hpp"

namespace platform::base {

namespace channel_internal {

// The size of a cache line on the machines the service runs on; fields written by different threads are
// kept this far apart so that they do not share a line.
inline constexpr std::size_t kCacheLine = 64;

// The wake-up flag of one task blocked in WaitAny. It lives on that task's stack and is registered with
// every channel the task waits on for the duration of the wait.
class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Marks the waiter notified and wakes it. Called by channels while they hold their own mutex.
  void Notify() EXCLUDES(mutex_);

  // Blocks until Notify was called (since the last Wait), `stop` is requested or `deadline` has passed,
  // then clears the notification. `deadline` may be time_point::max() for none.
  void Wait(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::condition_variable wake_;
  bool notified_ GUARDED_BY(mutex_) = false;
};

// The part of a channel that WaitAny sees, independent of the item type.
class Selectable {
 public:
  Selectable(const Selectable&) = delete;
  Selectable& operator=(const Selectable&) = delete;

 protected:
  Selectable() = default;
  virtual ~Selectable() { assert(waiters_.empty()); }

  // True when a receive would not block: an item is ready at the head or the channel is closed and
  // drained. Lock-free; exact for a caller counted in receivers_waiting_ (see the file comment).
  virtual bool Ready() const = 0;

  // Wakes every registered waiter.
  void NotifyWaitersLocked() REQUIRES(mutex_) {
    for (Waiter* waiter : waiters_) waiter->Notify();
  }

  // Blocked receivers plus registered WaitAny waiters; a sender notifies only while it is non-zero.
  alignas(kCacheLine) std::atomic<std::size_t> receivers_waiting_{0};
  // Taken only to block, to wake a blocked thread, and to change the waiter list.
  alignas(kCacheLine) mutable Mutex mutex_;

 private:
  friend class Selection;

  void AddWaiter(Waiter* waiter) EXCLUDES(mutex_);
  void RemoveWaiter(Waiter* waiter) EXCLUDES(mutex_);

  std::vector<Waiter*> waiters_ GUARDED_BY(mutex_);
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

// The most rounds SpinUntil watches: about 35 microseconds, enough to cover a wake-up on a loaded machine.
inline constexpr int kMaxSpinRounds = 200;

// Spins until `ready()` holds or `budget` rounds have passed; returns whether it holds. When the other
// side runs on another core it usually answers within microseconds, so watching first saves both threads
// the sleep and the wake-up, which otherwise set the pace of a hand-off through a small channel. The
// budget adapts: it grows while spinning pays off and shrinks while the wait ends in a sleep anyway, so a
// side that mostly idles burns next to no CPU.
template <class Ready>
bool SpinUntil(std::atomic<int>& budget, Ready ready) {
  const int limit = budget.load(std::memory_order_relaxed);
  int round = 0;
  while (round < limit && !ready()) {
    PauseBriefly();
    ++round;
  }
  const bool spun_enough = round < limit;
  budget.store(spun_enough ? std::min(kMaxSpinRounds, limit * 2 + 1) : limit - limit / 16,
               std::memory_order_relaxed);
  return spun_enough;
}

// The body of WaitAny over type-erased channels; a null entry is never ready.
std::optional<std::size_t> WaitAnyOf(std::span<Selectable* const> channels, const std::stop_token& stop,
                                     std::chrono::steady_clock::time_point deadline);

}  // namespace channel_internal

template <class T>
class Channel final : public channel_internal::Selectable {
  // A sender that claimed a position must publish an item there, or the position would never become
  // ready: moving the value into the slot must not fail.
  static_assert(std::is_nothrow_move_constructible_v<T>, "channel items must be nothrow movable");

 public:
  // `capacity` must be at least 1.
  explicit Channel(std::size_t capacity) : capacity_(capacity), slots_(std::make_unique<Slot[]>(capacity)) {
    assert(capacity >= 1);
    for (std::size_t i = 0; i < capacity; ++i) slots_[i].sequence.store(2 * i, std::memory_order_relaxed);
  }

  ~Channel() override {
    const std::size_t tail = tail_.load(std::memory_order_relaxed) >> 1;
    for (std::size_t position = head_.load(std::memory_order_relaxed); position != tail; ++position) {
      SlotAt(position).value.~T();
    }
  }

  // Queues `value`, blocking while the channel is full. Returns false, dropping `value`, when the channel
  // is closed (before or while waiting).
  bool Send(T value) { return Send(std::move(value), std::stop_token()); }

  // As Send(value), and also returns false, dropping `value`, when `stop` is requested while waiting.
  bool Send(T value, std::stop_token stop) {
    std::optional<std::stop_callback<WakeOnStop>> wake_on_stop;
    for (;;) {
      const Push result = TryPush(value);
      if (result != Push::kFull) return result == Push::kPushed;
      if (stop.stop_requested()) return false;
      if (channel_internal::SpinUntil(send_spin_budget_, [this] { return CanPush(); })) continue;
      // registered only now, so that a send that does not block pays nothing for the stop token.
      if (!wake_on_stop) wake_on_stop.emplace(stop, WakeOnStop{this, &not_full_});
      Sleep(senders_waiting_, not_full_, [&] { return CanPush() || stop.stop_requested(); });
    }
  }

  // Queues `value` when there is room, without blocking. Returns false, dropping `value`, when the channel
  // is full or closed.
  bool TrySend(T value) { return TryPush(value) == Push::kPushed; }

  // The oldest item, blocking while the channel is empty and open. nullopt once the channel is closed and
  // drained.
  std::optional<T> Receive() { return Receive(std::stop_token()); }

  // As Receive(), and also nullopt when `stop` is requested while waiting (queued items stay queued).
  std::optional<T> Receive(std::stop_token stop) {
    std::optional<std::stop_callback<WakeOnStop>> wake_on_stop;
    for (;;) {
      std::optional<T> item;
      if (TryPop([&item](T&& value) { item.emplace(std::move(value)); })) {
        WakeSenders(false);
        return item;
      }
      if (ClosedAndDrained() || stop.stop_requested()) return std::nullopt;
      if (channel_internal::SpinUntil(receive_spin_budget_, [this] { return Ready(); })) continue;
      if (!wake_on_stop) wake_on_stop.emplace(stop, WakeOnStop{this, &not_empty_});
      Sleep(receivers_waiting_, not_empty_, [&] { return Ready() || stop.stop_requested(); });
    }
  }

  // The oldest item if one is queued, without blocking; nullopt when the channel is empty (open or closed).
  std::optional<T> TryReceive() {
    std::optional<T> item;
    if (!TryPop([&item](T&& value) { item.emplace(std::move(value)); })) return std::nullopt;
    WakeSenders(false);
    return item;
  }

  // Moves every queued item to the end of `out`, without blocking; returns how many. A consumer that
  // takes what has piled up in one step wakes a blocked sender once per batch instead of once per item.
  // 0 when the channel is empty (open or closed).
  std::size_t TryReceiveAll(std::vector<T>& out) {
    std::size_t taken = 0;
    // At most one capacity's worth, so that a sender as fast as this loop cannot keep it going forever.
    while (taken < capacity_ && TryPop([&out](T&& value) { out.push_back(std::move(value)); })) ++taken;
    if (taken > 0) WakeSenders(taken > 1);
    return taken;
  }

  // Closes the channel: later sends fail, blocked senders fail, blocked receivers and WaitAny calls wake
  // up; queued items can still be received. Calling Close again does nothing.
  void Close() {
    if ((tail_.fetch_or(kClosedBit, std::memory_order_seq_cst) & kClosedBit) != 0) return;
    closed_.store(true, std::memory_order_seq_cst);
    {
      MutexLock lock(mutex_);
      NotifyWaitersLocked();
    }
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  bool IsClosed() const { return (tail_.load(std::memory_order_seq_cst) & kClosedBit) != 0; }

  // The number of queued items (sends in progress included); only a snapshot while other threads use the
  // channel.
  std::size_t Size() const {
    const std::size_t head = head_.load(std::memory_order_seq_cst);
    const std::size_t tail = tail_.load(std::memory_order_seq_cst) >> 1;
    return tail > head ? std::min(tail - head, capacity_) : 0;
  }

  std::size_t Capacity() const { return capacity_; }

 private:
  // One place in the ring. `sequence` is 2p while the slot is free for the sender of position p, 2p + 1
  // while it holds that sender's item, and 2(p + capacity) once the receiver of position p has taken the
  // item. (Doubled so that "holds the item of p" and "free for p + 1" differ even at capacity 1.) A
  // slot has a cache line of its own, so that the sender filling one slot does not disturb the receiver
  // emptying the one before.
  struct alignas(channel_internal::kCacheLine) Slot {
    Slot() {}
    ~Slot() {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    std::atomic<std::size_t> sequence{0};
    union {
      T value;  // alive while sequence is odd
    };
  };

  enum class Push { kPushed, kFull, kClosed };

  // Wakes the threads blocked on one condition variable after a stop request. Taking the mutex first
  // makes sure a waiter has either not yet checked its stop token or is already asleep and gets this
  // notification.
  struct WakeOnStop {
    Channel* channel;
    std::condition_variable* condition;
    void operator()() const noexcept {
      { MutexLock lock(channel->mutex_); }
      condition->notify_all();
    }
  };

  static constexpr std::size_t kClosedBit = 1;  // in tail_, which holds (position << 1) | closed

  Slot& SlotAt(std::size_t position) const { return slots_[position % capacity_]; }

  // Moves `value` into the slot of the next position, unless the channel is full or closed; `value` is
  // left alone then.
  Push TryPush(T& value) {
    std::size_t tail = tail_.load(std::memory_order_relaxed);
    for (;;) {
      if ((tail & kClosedBit) != 0) return Push::kClosed;
      const std::size_t position = tail >> 1;
      Slot& slot = SlotAt(position);
      const auto lag =
          static_cast<std::ptrdiff_t>(slot.sequence.load(std::memory_order_acquire) - 2 * position);
      if (lag == 0) {
        // The slot is free: claim the position (this fails when another sender or Close got there first).
        if (tail_.compare_exchange_weak(tail, tail + 2, std::memory_order_relaxed)) {
          ::new (static_cast<void*>(&slot.value)) T(std::move(value));
          // Sequentially consistent, so that the load of receivers_waiting_ below cannot pass it.
          slot.sequence.store(2 * position + 1, std::memory_order_seq_cst);
          WakeReceivers();
          return Push::kPushed;
        }
      } else if (lag < 0) {
        return Push::kFull;  // the slot still holds the item from one lap ago
      } else {
        tail = tail_.load(std::memory_order_relaxed);  // another sender took this position
      }
    }
  }

  // Takes the item at the head, if it is ready, and hands it to `take`; returns whether it did.
  template <class Take>
  bool TryPop(Take take) {
    std::size_t head = head_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = SlotAt(head);
      const auto lag =
          static_cast<std::ptrdiff_t>(slot.sequence.load(std::memory_order_acquire) - (2 * head + 1));
      if (lag == 0) {
        if (head_.compare_exchange_weak(head, head + 1, std::memory_order_relaxed)) {
          // Frees the slot for the sender one lap ahead even if `take` throws. Sequentially consistent,
          // so that the caller's load of senders_waiting_ cannot pass it.
          struct Release {
            Slot& slot;
            std::size_t next;
            ~Release() {
              slot.value.~T();
              slot.sequence.store(next, std::memory_order_seq_cst);
            }
          } release{slot, 2 * (head + capacity_)};
          take(std::move(slot.value));
          return true;
        }
      } else if (lag < 0) {
        return false;  // empty, or the sender of this position has not finished yet
      } else {
        head = head_.load(std::memory_order_relaxed);  // another receiver took this position
      }
    }
  }

  // True when a send would not block: the slot of the next position is free, or the channel is closed.
  // Exact (not stale) for a sender counted in senders_waiting_, like Ready() for receivers.
  bool CanPush() const {
    std::size_t tail = tail_.load(std::memory_order_seq_cst);
    for (;;) {
      if ((tail & kClosedBit) != 0) return true;
      const std::size_t position = tail >> 1;
      if (SlotAt(position).sequence.load(std::memory_order_seq_cst) == 2 * position) return true;
      // Full, unless another sender moved on meanwhile: then look at its next position.
      const std::size_t now = tail_.load(std::memory_order_seq_cst);
      if (now == tail) return false;
      tail = now;
    }
  }

  bool Ready() const override {
    std::size_t head = head_.load(std::memory_order_seq_cst);
    for (;;) {
      if (SlotAt(head).sequence.load(std::memory_order_seq_cst) == 2 * head + 1) return true;
      // closed_ is read first so that a waiting receiver does not pull in the senders' cache line.
      if (closed_.load(std::memory_order_seq_cst) && (tail_.load(std::memory_order_seq_cst) >> 1) == head) {
        return true;
      }
      // Not ready, unless another receiver moved on meanwhile: then look at its next position. Once
      // head_ is seen unchanged, the item of that position was not yet published when it was looked at,
      // and its sender will wake a counted waiter.
      const std::size_t now = head_.load(std::memory_order_seq_cst);
      if (now == head) return false;
      head = now;
    }
  }

  bool ClosedAndDrained() const {
    return closed_.load(std::memory_order_seq_cst) &&
           (tail_.load(std::memory_order_seq_cst) >> 1) == head_.load(std::memory_order_seq_cst);
  }

  // Blocks on `condition` until `done()` holds, counted in `waiting` for the duration.
  template <class Done>
  void Sleep(std::atomic<std::size_t>& waiting, std::condition_variable& condition, Done done)
      EXCLUDES(mutex_) {
    waiting.fetch_add(1, std::memory_order_seq_cst);
    {
      MutexLock lock(mutex_);
      lock.Wait(condition, std::move(done));
    }
    waiting.fetch_sub(1, std::memory_order_relaxed);
  }

  // After an item was published: wakes a blocked receiver and every WaitAny waiter, if there are any.
  void WakeReceivers() {
    if (receivers_waiting_.load(std::memory_order_seq_cst) == 0) return;
    {
      MutexLock lock(mutex_);
      NotifyWaitersLocked();
    }
    not_empty_.notify_one();
  }

  // After slots were freed: wakes one blocked sender, or all of them when `all`, if there are any.
  void WakeSenders(bool all) {
    if (senders_waiting_.load(std::memory_order_seq_cst) == 0) return;
    { MutexLock lock(mutex_); }
    if (all) {
      not_full_.notify_all();
    } else {
      not_full_.notify_one();
    }
  }

  // Read-mostly: set at construction, or written only by Close and by threads about to block.
  const std::size_t capacity_;
  const std::unique_ptr<Slot[]> slots_;
  std::atomic<bool> closed_{false};  // set by Close after the closed bit in tail_
  std::atomic<std::size_t> senders_waiting_{0};

  // The senders' side.
  alignas(channel_internal::kCacheLine) std::atomic<std::size_t> tail_{0};
  std::atomic<int> send_spin_budget_{channel_internal::kMaxSpinRounds};

  // The receivers' side.
  alignas(channel_internal::kCacheLine) std::atomic<std::size_t> head_{0};
  std::atomic<int> receive_spin_budget_{channel_internal::kMaxSpinRounds};

  // The slow path.
  alignas(channel_internal::kCacheLine) std::condition_variable not_full_;
  std::condition_variable not_empty_;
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
