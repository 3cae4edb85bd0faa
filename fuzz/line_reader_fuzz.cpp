// LineReader with any line limit, any read size and a source that may fail at its end, against the
// reference splitter: the same lines, then the end, "line too long" or the source's error for good.
#include <algorithm>
#include <span>
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_targets.hpp"
#include "platform/base/byte_source.hpp"
#include "platform/base/line_reader.hpp"
#include "reference.hpp"

namespace qel::fuzz {
namespace {

// Delivers its text in pieces of up to `chunk` bytes (0: any), then fails or ends.
class PieceSource final : public platform::base::ByteSource {
 public:
  PieceSource(std::string_view text, std::size_t chunk, bool fail_at_end)
      : text_(text), chunk_(chunk), fail_at_end_(fail_at_end) {}

  platform::base::Result<std::size_t> Read(std::span<char> buffer) override {
    QEL_FUZZ_CHECK(!buffer.empty(), "an empty buffer was read into");
    QEL_FUZZ_CHECK(!ended_, "read again after the end or a failure");
    if (text_.empty()) {
      ended_ = true;
      if (fail_at_end_) return platform::base::Fail("connection reset");
      return std::size_t{0};
    }
    std::size_t count = std::min(buffer.size(), text_.size());
    if (chunk_ != 0) count = std::min(count, chunk_);
    text_.copy(buffer.data(), count);
    text_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view text_;
  std::size_t chunk_;
  bool fail_at_end_;
  bool ended_ = false;
};

}  // namespace

void FuzzLineReader(std::string_view data) {
  const std::uint8_t settings = TakeByte(data);
  const std::size_t max_line = 1 + TakeByte(data) % 80;
  const std::size_t chunk = settings % 19;
  const bool fail_at_end = (settings & 0x80) != 0;
  const bool room_for_line_end = (settings & 0x40) != 0;
  const std::string_view text = data;

  PieceSource source(text, chunk, fail_at_end);
  platform::base::LineReader reader(source, max_line,
                                    room_for_line_end ? platform::base::LastLine::kNeedsRoomForLineEnd
                                                      : platform::base::LastLine::kFitsWhole);
  std::optional<std::string> final_error;
  for (const ReferenceLine& line : ReferenceLines(text)) {
    if (!FitsLineLimit(line, max_line, room_for_line_end)) {
      final_error = "line too long";
      break;
    }
    if (!line.terminated && fail_at_end) break;  // the failure comes before the last line is complete
    const auto next = reader.Next();
    QEL_FUZZ_CHECK(next.has_value(), Printable(text) + ": " + next.error().Text());
    QEL_FUZZ_CHECK(next->has_value(), Printable(text) + ": ended early");
    QEL_FUZZ_CHECK(**next == line.text,
                   Printable(text) + ": read " + Printable(**next) + " for " + Printable(line.text));
  }
  if (!final_error && fail_at_end) final_error = "connection reset";
  for (int repeat = 0; repeat < 2; ++repeat) {
    const auto next = reader.Next();
    if (final_error) {
      QEL_FUZZ_CHECK(!next.has_value(), Printable(text) + ": no error");
      QEL_FUZZ_CHECK(next.error().Text() == *final_error, Printable(text) + ": " + next.error().Text());
    } else {
      QEL_FUZZ_CHECK(next.has_value(), Printable(text) + ": " + next.error().Text());
      QEL_FUZZ_CHECK(!next->has_value(), Printable(text) + ": a line after the end");
    }
    if (!final_error) break;  // reading after the end is not promised to stay at the end
  }
}

}  // namespace qel::fuzz
