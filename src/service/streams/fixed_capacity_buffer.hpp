// FixedCapacityBuffer<T>: a guarded list with an optional limit on the number of elements. The measurement
// sender collects the measurement sets of event contexts in one between two periodic sends, then takes them
// all at once.
//
// Put appends while there is room and refuses the new element when the buffer is full (the elements already
// held are kept); Flush hands out every element in the order of arrival and empties the buffer.
//
// Ownership and threads: the component that creates the buffer owns it and destroys it only after every call
// on it has returned. All members may be called from any thread at the same time; each holds the buffer's
// one mutex for its whole operation (T's move operations and destructor are the only outside code that runs
// under it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"
#include "platform/base/thread_annotations.hpp"

namespace qel::streams {

// Returned by FixedCapacityBuffer::Put when the buffer is full.
inline const platform::base::Error kErrBufferFull =
    platform::base::Error::Sentinel("cannot add object, buffer is full");

template <class T>
class FixedCapacityBuffer {
 public:
  // An empty buffer. A capacity of 1 or more limits the number of elements, and storage for that many is
  // reserved at once; 0 or less means no limit.
  explicit FixedCapacityBuffer(std::int64_t capacity) : capacity_(capacity) {
    platform::base::MutexLock lock(mutex_);  // nobody else sees the buffer yet: taken for the annotations
    ReserveLocked();
  }

  FixedCapacityBuffer(const FixedCapacityBuffer&) = delete;
  FixedCapacityBuffer& operator=(const FixedCapacityBuffer&) = delete;

  std::int64_t Capacity() const { return capacity_; }

  // Appends `element` when there is room; otherwise drops it and returns kErrBufferFull.
  platform::base::Result<void> Put(T element) EXCLUDES(mutex_) {
    platform::base::MutexLock lock(mutex_);
    if (capacity_ >= 1 && data_.size() >= static_cast<std::size_t>(capacity_)) {
      return platform::base::Fail(kErrBufferFull);
    }
    data_.push_back(std::move(element));
    return {};
  }

  // Every element in the order in which it was added; the buffer is left empty, with its storage reserved
  // again when it has a capacity.
  std::vector<T> Flush() EXCLUDES(mutex_) {
    platform::base::MutexLock lock(mutex_);
    std::vector<T> elements = std::exchange(data_, std::vector<T>());
    ReserveLocked();
    return elements;
  }

 private:
  void ReserveLocked() REQUIRES(mutex_) {
    if (capacity_ >= 1) data_.reserve(static_cast<std::size_t>(capacity_));
  }

  const std::int64_t capacity_;
  platform::base::Mutex mutex_;
  std::vector<T> data_ GUARDED_BY(mutex_);  // in order of arrival
};

}  // namespace qel::streams
