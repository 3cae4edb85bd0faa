#include "platform/base/line_reader.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>

namespace platform::base {

const Error kLineTooLong = Error::Sentinel("line too long");

namespace {

// The least room a read gets: the buffer holds a longest partial line plus this much, and the unread
// bytes move to the front whenever less room than this is left behind them.
constexpr std::size_t kReadSize = 64 * 1024;

}  // namespace

LineReader::LineReader(ByteSource& source, std::size_t max_line, LastLine last_line)
    : source_(source),
      max_line_(max_line),
      max_last_line_(last_line == LastLine::kFitsWhole ? max_line : max_line - 1),
      capacity_(max_line + kReadSize),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity_)) {
  assert(max_line >= 1);
}

Result<std::optional<std::string_view>> LineReader::Next() {
  for (;;) {
    if (error_) return Fail(*error_);
    const std::size_t available = end_ - begin_;
    // A line feed counts only within the first max_line_ bytes: one further out makes the line too long.
    const std::size_t window = std::min(available, max_line_);
    if (scanned_ < window) {
      const char* start = buffer_.get() + begin_;
      const void* line_feed = std::memchr(start + scanned_, '\n', window - scanned_);
      if (line_feed != nullptr) {
        const std::size_t length = static_cast<const char*>(line_feed) - start;
        const bool crlf = length > 0 && start[length - 1] == '\r';
        return crlf ? TakeLine(length - 1, 2) : TakeLine(length, 1);
      }
      scanned_ = window;
    }
    // No line feed within the first max_line_ bytes: the line cannot fit with one. It fits only as a last
    // line without a line end, which takes reading on until the end of the stream shows.
    if (available > max_last_line_) {
      error_ = kLineTooLong;
    } else if (eof_) {
      if (available == 0) return std::nullopt;
      return TakeLine(available, 0);
    } else if (Result<void> filled = Fill(); !filled) {
      error_ = std::move(filled.error());
    }
  }
}

std::string_view LineReader::TakeLine(std::size_t length, std::size_t line_end_size) {
  std::string_view line(buffer_.get() + begin_, length);
  begin_ += length + line_end_size;
  scanned_ = 0;
  return line;
}

Result<void> LineReader::Fill() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (capacity_ - end_ < kReadSize) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  Result<std::size_t> read = source_.Read(std::span<char>(buffer_.get() + end_, capacity_ - end_));
  if (!read) return Fail(std::move(read.error()));
  if (*read > capacity_ - end_) return Fail("byte source returned more bytes than asked for");
  if (*read == 0) eof_ = true;
  end_ += *read;
  return {};
}

}  // namespace platform::base
