// LineReader: splits a byte stream, such as the body of a streaming HTTP request, into lines.
//
// A line ends at a line feed; a carriage return directly before the line feed is removed with it, and any
// other carriage return stays part of the line. The last line may end at the end of the stream without a
// line feed; nothing after the last line feed is no line. A line together with its line end must fit into
// `max_line` bytes (65536 by default): with the default, 65535 bytes plus "\n" and 65534 bytes plus "\r\n"
// are fine, 65536 bytes plus "\n" and 65535 bytes plus "\r\n" are the error "line too long". A last line
// without a line end has no line end to make room for: it may have 65536 bytes, unless the reader is built
// with `LastLine::kNeedsRoomForLineEnd` (then 65535, as every other line's bytes before its line feed).
// Once Next has returned an error it returns the same error on every later call.
//
// This is the hot path of streams with millions of lines per second: the reader reads large pieces into
// one buffer it allocates once, returns views into that buffer and copies nothing per line.
//
// Ownership and threads: the reader borrows the source, which must outlive it. A reader is used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/base/byte_source.hpp"
#include "platform/base/error.hpp"

namespace platform::base {

// The error of a line that does not fit: err.Is(kLineTooLong).
extern const Error kLineTooLong;

// How long a last line that ends at the end of the stream, without a line end, may be.
enum class LastLine {
  kFitsWhole,            // up to max_line bytes, as it has no line end
  kNeedsRoomForLineEnd,  // up to max_line - 1 bytes, as if a line feed followed
};

class LineReader {
 public:
  static constexpr std::size_t kDefaultMaxLine = 65536;

  // `max_line` must be at least 1.
  explicit LineReader(ByteSource& source, std::size_t max_line = kDefaultMaxLine,
                      LastLine last_line = LastLine::kFitsWhole);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line end; nullopt at the end of the stream. The view stays valid until the
  // next call. Errors: "line too long" (kLineTooLong), or the source's error unchanged.
  Result<std::optional<std::string_view>> Next();

 private:
  // Reads more bytes behind the unread ones, first moving those to the front when the room behind them is
  // small. Sets eof_ at the end of the stream.
  Result<void> Fill();

  std::string_view TakeLine(std::size_t length, std::size_t line_end_size);

  ByteSource& source_;
  const std::size_t max_line_;
  const std::size_t max_last_line_;  // of a last line without a line end
  const std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;    // the unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;      //
  std::size_t scanned_ = 0;  // buffer_[begin_, begin_ + scanned_) is known to hold no line feed
  bool eof_ = false;
  std::optional<Error> error_;
};

}  // namespace platform::base
