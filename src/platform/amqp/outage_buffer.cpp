/*
 * Keeps encoded messages in a deque, oldest first, beside a running total of their bytes, both
 * guarded by one mutex. Admit queues a message, drops old ones for it, or leaves it to the caller.
 * Front hands out a copy and Pop removes the entry in a separate step, so a message stays kept
 * while it is being sent.
 */
#include "platform/amqp/outage_buffer.hpp"

#include <iterator>
#include <utility>

namespace platform::amqp {

std::size_t OutageBuffer::Entry::Bytes() const {
  // The entry itself in the deque, and its texts where they do not fit the strings' inline room.
  return sizeof(Entry) + encoded.capacity() + address.capacity() + sequence.capacity();
}

OutageBuffer::Admitted OutageBuffer::Admit(bool connected, Entry&& entry) {
  base::MutexLock lock(mutex_);
  if (connected && entries_.empty()) return {Admission::kSendNow};
  if (capacity_ == 0) return {connected ? Admission::kSendNow : Admission::kRefused};
  const std::size_t bytes = entry.Bytes();
  // Checked before the loop, so a message that can never fit costs no waiting message its place.
  if (max_bytes_ > 0 && bytes > max_bytes_) return {Admission::kRefused};
  Admitted admitted{Admission::kBuffered};
  // Ends at the latest with an empty deque, where bytes_ is 0 and the check above guarantees the
  // fit.
  while (!entries_.empty() &&
         (entries_.size() >= capacity_ || (max_bytes_ > 0 && bytes_ + bytes > max_bytes_))) {
    PopFrontLocked();
    ++admitted.dropped;
  }
  entries_.push_back(std::move(entry));
  bytes_ += bytes;
  return admitted;
}

std::optional<OutageBuffer::Entry> OutageBuffer::Front() const {
  base::MutexLock lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  return entries_.front();
}

void OutageBuffer::PopFrontLocked() {
  // Measures the entry again, so its strings must keep the capacity they had when Admit added
  // them.
  bytes_ -= entries_.front().Bytes();
  entries_.pop_front();
}

void OutageBuffer::Pop() {
  base::MutexLock lock(mutex_);
  if (!entries_.empty()) PopFrontLocked();
}

int OutageBuffer::NoteFrontLostConnection() {
  base::MutexLock lock(mutex_);
  if (entries_.empty()) return 0;
  return ++entries_.front().lost_connections;
}

std::size_t OutageBuffer::Clear() {
  base::MutexLock lock(mutex_);
  const std::size_t count = entries_.size();
  entries_.clear();
  bytes_ = 0;
  return count;
}

std::vector<OutageBuffer::Entry> OutageBuffer::TakeAll() {
  base::MutexLock lock(mutex_);
  std::vector<Entry> all(std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.end()));
  // The moved-from entries no longer measure what they added, so the total is reset, not counted
  // down.
  entries_.clear();
  bytes_ = 0;
  return all;
}

std::size_t OutageBuffer::Size() const {
  base::MutexLock lock(mutex_);
  return entries_.size();
}

std::size_t OutageBuffer::Bytes() const {
  base::MutexLock lock(mutex_);
  return bytes_;
}

std::map<std::string, std::size_t, std::less<>> OutageBuffer::CountByAddress() const {
  std::map<std::string, std::size_t, std::less<>> counts;
  base::MutexLock lock(mutex_);
  for (const Entry& entry : entries_) ++counts[entry.address];
  return counts;
}

}  // namespace platform::amqp
