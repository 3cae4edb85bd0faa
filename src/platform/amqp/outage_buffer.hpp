// OutageBuffer: the AMQP messages kept in memory while the connection ashore is down, to be sent first, in
// the order they were handed over, once it is back. Bounded by a number of messages and by bytes: when
// either bound would be passed, the oldest messages make room.
//
// A message is kept encoded, as it goes onto the link (EncodeMessage), with what the connection needs to
// know of it besides: its absolute expiry time and its sequence number for log lines. Whether a message
// goes to the buffer or straight onto the link is decided under the buffer's lock (Admit), so a message
// never overtakes one that waits in the buffer.
//
// Owned by the AmqpConnection; every method may be called from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/amqp/message.hpp"
#include "platform/base/mutex.hpp"

namespace platform::amqp {

class OutageBuffer {
 public:
  struct Entry {
    std::string address;
    std::string encoded;              // the bare message as sent
    std::optional<Timestamp> expiry;  // its absolute expiry time
    std::string sequence;             // its "sequence" property as text, for log lines
    int lost_connections = 0;         // sends of it that ended with the connection lost

    // What keeping it costs: its bytes and the bookkeeping around them.
    std::size_t Bytes() const;
  };

  // `capacity` 0: nothing is ever kept. `max_bytes` 0: no bound by bytes.
  OutageBuffer(std::size_t capacity, std::size_t max_bytes) : capacity_(capacity), max_bytes_(max_bytes) {}

  bool Enabled() const { return capacity_ > 0; }

  enum class Admission {
    kSendNow,   // connected and nothing waiting: the caller sends it itself
    kBuffered,  // kept (see Admitted::dropped)
    kRefused,   // not connected, and no buffer or a message larger than the byte bound
  };
  struct Admitted {
    Admission admission;
    std::size_t dropped = 0;  // the oldest messages dropped to make room
  };
  // Keeps `entry` when the connection is down or others wait before it. It is moved from only when kept.
  Admitted Admit(bool connected, Entry&& entry) EXCLUDES(mutex_);

  // The oldest message, left in place until Pop.
  std::optional<Entry> Front() const EXCLUDES(mutex_);
  // Removes the oldest message.
  void Pop() EXCLUDES(mutex_);
  // Counts a send of the oldest message that ended with the connection lost; returns its count so far.
  int NoteFrontLostConnection() EXCLUDES(mutex_);
  // Removes every message; returns how many there were.
  std::size_t Clear() EXCLUDES(mutex_);
  // Removes every message and returns them, oldest first.
  std::vector<Entry> TakeAll() EXCLUDES(mutex_);
  std::size_t Size() const EXCLUDES(mutex_);
  std::size_t Bytes() const EXCLUDES(mutex_);
  // How many messages wait for each address, sorted by address (a handful of addresses).
  std::map<std::string, std::size_t, std::less<>> CountByAddress() const EXCLUDES(mutex_);

 private:
  void PopFrontLocked() REQUIRES(mutex_);

  const std::size_t capacity_;
  const std::size_t max_bytes_;
  mutable base::Mutex mutex_;
  std::deque<Entry> entries_ GUARDED_BY(mutex_);
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;  // the sum of the entries' Bytes()
};

}  // namespace platform::amqp
