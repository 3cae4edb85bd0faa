// ByteSource: a stream of bytes read piece by piece, such as an HTTP request body; StringSource: one over
// text held in memory, which can deliver it in small pieces to imitate a network.
//
// A source is used by one thread at a time; its owner keeps it alive while a reader uses it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/base/error.hpp"

namespace platform::base {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Fills the start of `buffer` (never empty) with the next bytes and returns their number: at least 1
  // and at most buffer.size(), blocking until some arrive; 0 at the end of the stream. A failure returns
  // an Error, and the stream is not read again.
  virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
};

// Delivers `text`, at most `chunk_size` bytes per Read (0 for no limit). It does not copy `text`, which
// must outlive the source.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view text, std::size_t chunk_size = 0)
      : text_(text), chunk_size_(chunk_size) {}

  Result<std::size_t> Read(std::span<char> buffer) override {
    std::size_t count = std::min(buffer.size(), text_.size());
    if (chunk_size_ != 0) count = std::min(count, chunk_size_);
    text_.copy(buffer.data(), count);
    text_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view text_;  // what is still to be delivered
  std::size_t chunk_size_;
};

}  // namespace platform::base
