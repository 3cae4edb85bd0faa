// OutageBuffer: the AMQP messages kept in memory while the connection ashore is down, to be sent first, in
// the order they were handed over, once it is back. Bounded: when full, the oldest message makes room.
//
// Whether a message goes to the buffer or straight onto the link is decided under the buffer's lock
// (Admit), so a message never overtakes one that waits in the buffer.
//
// Owned by the AmqpConnection; every method may be called from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "platform/amqp/message.hpp"
#include "platform/base/mutex.hpp"

namespace platform::amqp {

class OutageBuffer {
 public:
  struct Entry {
    std::string address;
    Message message;
  };

  // `capacity` 0: nothing is ever kept.
  explicit OutageBuffer(std::size_t capacity) : capacity_(capacity) {}

  bool Enabled() const { return capacity_ > 0; }

  enum class Admission {
    kSendNow,                 // connected and nothing waiting: the caller sends it itself
    kBuffered,                // kept
    kBufferedDroppingOldest,  // kept; the oldest message was dropped to make room
    kRefused,                 // not connected and no buffer
  };
  // Keeps the message when the connection is down or others wait before it.
  Admission Admit(bool connected, const std::string& address, const Message& message) EXCLUDES(mutex_);

  // The oldest message, left in place until Pop.
  std::optional<Entry> Front() const EXCLUDES(mutex_);
  // Removes the oldest message.
  void Pop() EXCLUDES(mutex_);
  // Removes every message; returns how many there were.
  std::size_t Clear() EXCLUDES(mutex_);
  std::size_t Size() const EXCLUDES(mutex_);

 private:
  const std::size_t capacity_;
  mutable base::Mutex mutex_;
  std::deque<Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace platform::amqp
