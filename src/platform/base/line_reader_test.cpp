/*
 * Runs LineReader over in-memory streams and checks the lines and errors it yields, with the input
 * cut into pieces of several sizes. ReadAll drains a reader into an Outcome for comparison as a
 * whole, and NextLine renders a single step as text for tests that go call by call. The long
 * inputs sit right at the default limit of 65536 bytes, so a change of that default means new
 * lengths here.
 */
#include "platform/base/line_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/byte_source.hpp"

namespace platform::base {
namespace {

// Everything a reader yields until the end of the stream or its first error.
struct Outcome {
  std::vector<std::string> lines;
  // Empty when the stream ended normally; lines read before an error are kept beside it.
  std::optional<std::string> error;

  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Outcome's namespace.
// Lines over 20 bytes are cut and followed by their full length, which keeps failures on
// 65535-byte lines readable.
void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << outcome.lines.size() << " lines";
  for (const std::string& line : outcome.lines) {
    *out << " ["
         << (line.size() > 20 ? line.substr(0, 20) + "...(" + std::to_string(line.size()) + ")" : line)
         << "]";
  }
  if (outcome.error) *out << ", error \"" << *outcome.error << "\"";
}

Outcome ReadAll(ByteSource& source) {
  LineReader reader(source);
  Outcome outcome;
  for (;;) {
    Result<std::optional<std::string_view>> line = reader.Next();
    if (!line) {
      outcome.error = line.error().Text();
      return outcome;
    }
    // The outer Result holds an error, the inner optional is empty at the end of the stream; an
    // empty line is neither and gets recorded.
    if (!*line) return outcome;
    // Copies the line, as the view is valid only until the next call of Next.
    outcome.lines.emplace_back(**line);
  }
}

// The next line as text, "<end>" at the end of the stream, or "<error: text>".
std::string NextLine(LineReader& reader) {
  Result<std::optional<std::string_view>> line = reader.Next();
  if (!line) return "<error: " + line.error().Text() + ">";
  return *line ? std::string(**line) : "<end>";
}

std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

struct Case {
  std::string name;
  std::string input;
  Outcome expected;
};

std::vector<Case> Cases() {
  // With "\n" this makes exactly 65536 bytes, the limit; with "\r\n" it is one over, hence the
  // substr(1) in the crlf case.
  const std::string longest = Repeat('x', 65535);
  const std::string too_long = Repeat('x', 65536);
  const std::string too_long_error = "line too long";
  // In the refill case, a buffer filled to its 131072 bytes (65536 for the line plus 65536 to
  // read) ends right after the y's: 2 + 65536 + 65534. Their "\r\n" is found only once the partial
  // line has moved to the front.
  return {
      {"empty stream", "", {{}, {}}},
      {"one line without line feed", "a", {{"a"}, {}}},
      {"one line", "a\n", {{"a"}, {}}},
      {"last line without line feed", "a\nbc", {{"a", "bc"}, {}}},
      {"crlf", "a\r\nb\r\n", {{"a", "b"}, {}}},
      {"lone carriage returns stay", "a\rb\r\r\n\r", {{"a\rb\r", "\r"}, {}}},
      {"empty lines", "\n\r\na\n\n", {{"", "", "a", ""}, {}}},
      {"longest line", longest + "\nb", {{longest, "b"}, {}}},
      {"longest line with crlf", longest.substr(1) + "\r\n", {{longest.substr(1)}, {}}},
      {"one byte too long", "a\n" + too_long + "\nb\n", {{"a"}, too_long_error}},
      {"one byte too long with crlf", longest + "\r\n", {{}, too_long_error}},
      {"last line without line end fills the limit", "a\n" + too_long, {{"a", too_long}, {}}},
      {"last line without line end one byte too long", too_long + "x", {{}, too_long_error}},
      {"long lines across buffer refills",
       "a\n" + longest + "\n" + Repeat('y', 65534) + "\r\n" + longest + "\nz",
       {{"a", longest, Repeat('y', 65534), longest, "z"}, {}}},
  };
}

class LineReaderCaseTest : public testing::TestWithParam<std::size_t> {};

TEST_P(LineReaderCaseTest, ReadsEveryCaseAlikeWhateverTheChunkSize) {
  for (const Case& test_case : Cases()) {
    SCOPED_TRACE(test_case.name);
    StringSource source(test_case.input, GetParam());
    EXPECT_EQ(ReadAll(source), test_case.expected);
  }
}

std::string ChunkName(const testing::TestParamInfo<std::size_t>& param) {
  return param.param == 0 ? std::string("Whole") : "Chunk" + std::to_string(param.param);
}

// Pieces of one byte split every "\r\n" across two reads; pieces of 7 let line ends fall at
// varying places.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, LineReaderCaseTest, testing::Values(0, 1, 7), ChunkName);

TEST(LineReaderTest, ALastLineThatMustLeaveRoomForALineEndHasOneByteLess) {
  for (const std::size_t chunk : {0, 1, 7}) {
    SCOPED_TRACE(chunk);
    const std::string longest = Repeat('x', 65535);
    const std::string fitting_body = "a\n" + longest;  // the sources do not copy what they deliver
    StringSource fits(fitting_body, chunk);
    LineReader reader(fits, LineReader::kDefaultMaxLine, LastLine::kNeedsRoomForLineEnd);
    EXPECT_EQ(NextLine(reader), "a");
    EXPECT_EQ(NextLine(reader), longest);
    EXPECT_EQ(NextLine(reader), "<end>");

    // 65536 bytes, the length that the table above accepts as a last line under kFitsWhole.
    const std::string too_long = longest + "x";
    StringSource does_not_fit(too_long, chunk);
    LineReader strict(does_not_fit, LineReader::kDefaultMaxLine, LastLine::kNeedsRoomForLineEnd);
    EXPECT_EQ(NextLine(strict), "<error: line too long>");
  }
}

TEST(LineReaderTest, ManyLinesOfVaryingLengthSurviveEveryRefill) {
  std::string input;
  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) {
    // 37 and 301 share no factor, so the padding takes every length from 0 to 300 before
    // repeating. The input comes to over 700000 bytes, several times the buffer.
    expected.push_back(std::to_string(i) + Repeat('.', static_cast<std::size_t>(i * 37 % 301)));
    input += expected.back() + (i % 2 == 0 ? "\n" : "\r\n");
  }
  for (std::size_t chunk : {0, 1, 7, 4096}) {
    SCOPED_TRACE(chunk);
    StringSource source(input, chunk);
    // The parentheses keep the macro from splitting its argument at the comma inside the braces.
    EXPECT_EQ(ReadAll(source), (Outcome{expected, {}}));
  }
}

// Delivers `text` in pieces of 3 bytes, then fails, counting the reads asked of it.
class FailingSource final : public ByteSource {
 public:
  FailingSource(std::string_view text, Error error) : text_(text, 3), error_(std::move(error)) {}

  Result<std::size_t> Read(std::span<char> buffer) override {
    ++reads_;
    Result<std::size_t> read = text_.Read(buffer);
    // Zero bytes mark the end of a stream; replaced by the error, that end never reaches the
    // reader.
    if (read && *read == 0) return Fail(error_);
    return read;
  }

  int Reads() const { return reads_; }

 private:
  StringSource text_;
  Error error_;
  int reads_ = 0;
};

TEST(LineReaderTest, PassesASourceErrorThroughUnchangedAndKeepsReturningIt) {
  const Error reset = Error::Sentinel("read tcp: connection reset by peer");
  FailingSource source("one\ntwo\nthr", reset);
  LineReader reader(source);
  EXPECT_EQ(NextLine(reader), "one");
  EXPECT_EQ(NextLine(reader), "two");
  // The unfinished "thr" is not delivered as a last line: the error takes its place.
  for (int i = 0; i < 3; ++i) {
    Result<std::optional<std::string_view>> line = reader.Next();
    ASSERT_FALSE(line.has_value());
    EXPECT_TRUE(line.error().Is(reset));
    EXPECT_EQ(line.error().Text(), reset.Text());
  }
  // The reader answers from its stored error, so a further Next must not touch the source.
  const int reads = source.Reads();
  EXPECT_FALSE(reader.Next().has_value());
  EXPECT_EQ(source.Reads(), reads);
}

// The reader does not skip ahead to "next" after the overlong line; the error is final.
TEST(LineReaderTest, KeepsReturningLineTooLong) {
  const std::string input = Repeat('x', 70000) + "\nnext\n";
  StringSource source(input);
  LineReader reader(source);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NextLine(reader), "<error: line too long>");
}

// "abc\n" fills the 4 bytes exactly, while "abcd\n" has its line feed at the fifth.
TEST(LineReaderTest, HonoursASmallerLimit) {
  const std::string input = "abc\nabcd\n";
  StringSource source(input);
  LineReader reader(source, 4);
  EXPECT_EQ(NextLine(reader), "abc");
  EXPECT_EQ(NextLine(reader), "<error: line too long>");
}

}  // namespace
}  // namespace platform::base
