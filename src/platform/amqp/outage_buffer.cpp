#include "platform/amqp/outage_buffer.hpp"

namespace platform::amqp {

OutageBuffer::Admission OutageBuffer::Admit(bool connected, const std::string& address,
                                            const Message& message) {
  base::MutexLock lock(mutex_);
  if (connected && entries_.empty()) return Admission::kSendNow;
  if (capacity_ == 0) return connected ? Admission::kSendNow : Admission::kRefused;
  bool dropped = false;
  if (entries_.size() >= capacity_) {
    entries_.pop_front();
    dropped = true;
  }
  entries_.push_back({address, message});
  return dropped ? Admission::kBufferedDroppingOldest : Admission::kBuffered;
}

std::optional<OutageBuffer::Entry> OutageBuffer::Front() const {
  base::MutexLock lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  return entries_.front();
}

void OutageBuffer::Pop() {
  base::MutexLock lock(mutex_);
  if (!entries_.empty()) entries_.pop_front();
}

std::size_t OutageBuffer::Clear() {
  base::MutexLock lock(mutex_);
  const std::size_t count = entries_.size();
  entries_.clear();
  return count;
}

std::size_t OutageBuffer::Size() const {
  base::MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace platform::amqp
