/*
 * Checks the field rules of a single counter line first, then the reading of whole bodies. The
 * fixture feeds a string to ParseBody in small pieces and reads the counts back from the same
 * registry the parser was given. The body tests cover the ways a read can finish: end of input, a
 * bad line, a line too long and a source that fails midway.
 */
#include "service/counter/counter_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/chainmonitoring/registry.hpp"
#include "platform/logging/log.hpp"

namespace qel::counter {
namespace {

namespace base = platform::base;
namespace chainmonitoring = platform::chainmonitoring;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

TEST(ParseCounterLineTest, ExactlyThreeFieldsTakenAsTheyStand) {
  struct Case {
    std::string line;
    std::optional<CounterLine> counter;  // nullopt: fails with `error`
    std::string error;
  };
  // Quotes have no meaning to the parser: the comma inside "a,b" splits like the others, which
  // makes four fields.
  const Case cases[] = {
      {"a,1,x", CounterLine{"a", "1"}, ""},
      {",,", CounterLine{"", ""}, ""},
      // Only the line's ends are trimmed (by the caller): the fields keep their spaces.
      {"a , 1 ,x", CounterLine{"a ", " 1 "}, ""},
      {"a,1", std::nullopt, "failed to parse counter line, expected 3 tokens but got 2"},
      {"a,1,x,y", std::nullopt, "failed to parse counter line, expected 3 tokens but got 4"},
      {"", std::nullopt, "failed to parse counter line, expected 3 tokens but got 1"},
      {"\"a,b\",1,x", std::nullopt, "failed to parse counter line, expected 3 tokens but got 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const base::Result<CounterLine> parsed = ParseCounterLine(c.line);
    if (c.counter) {
      ASSERT_TRUE(parsed) << parsed.error().Text();
      EXPECT_EQ(parsed->name, c.counter->name);
      EXPECT_EQ(parsed->value, c.counter->value);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().Text(), c.error);
    }
  }
}

class ParseBodyTest : public ::testing::Test {
 protected:
  base::Result<Snapshot> Parse(const std::string& body) {
    // The 7-byte pieces make lines straddle reads. In the body of LinesMakeTheSnapshot the first
    // piece is "a,1,x" with CR LF, and the second, "  b,2.5", stops in the middle of a line.
    base::StringSource source(body, 7);  // small pieces, as from a network
    return ParseBody(registry_, source);
  }

  // Reads the count from whatever registry_ holds now, so it covers the Parse calls made since
  // registry_ was last replaced.
  std::uint64_t Counted(const char* subtitle) const {
    return registry_->Rate("FromRS_Diagbox", subtitle)->GetValue();
  }

  // Where the parser counts; a case that needs fresh counts replaces it.
  std::shared_ptr<chainmonitoring::ChainMonitoring> registry_ =
      std::make_shared<chainmonitoring::ChainMonitoring>();
};

TEST_F(ParseBodyTest, LinesMakeTheSnapshot) {
  // Trimming turns "c,, " into "c,,", which still has three fields and an empty value. The last
  // line has no line feed and must count all the same.
  const base::Result<Snapshot> snapshot = Parse("a,1,x\r\n  b,2.5,y\t\nc,, \nd,4,z");
  ASSERT_TRUE(snapshot) << snapshot.error().Text();
  EXPECT_THAT(*snapshot,
              UnorderedElementsAre(Pair("a", "1"), Pair("b", "2.5"), Pair("c", ""), Pair("d", "4")));
  EXPECT_EQ(Counted("counters_received_ok"), 4u);
  EXPECT_EQ(Counted("counters_received_nok"), 0u);
}

TEST_F(ParseBodyTest, LaterValueWinsAndEveryLineCounts) {
  const base::Result<Snapshot> snapshot = Parse("a,1,x\nb,2,x\na,3,y\n");
  ASSERT_TRUE(snapshot) << snapshot.error().Text();
  EXPECT_THAT(*snapshot, UnorderedElementsAre(Pair("a", "3"), Pair("b", "2")));
  // Three good lines are counted although the map has two entries.
  EXPECT_EQ(Counted("counters_received_ok"), 3u);
}

TEST_F(ParseBodyTest, EmptyBodyIsAnEmptySnapshot) {
  // No bytes means no line at all, unlike a lone line feed, which is one empty line and fails.
  const base::Result<Snapshot> snapshot = Parse("");
  ASSERT_TRUE(snapshot) << snapshot.error().Text();
  EXPECT_TRUE(snapshot->empty());
}

TEST_F(ParseBodyTest, OneBadLineRejectsTheWholeSnapshot) {
  struct Case {
    std::string body;
    std::string error;
    // Good lines ahead of the bad one. Parsing stops there, so "c,3,z" in the first case is not
    // counted.
    std::uint64_t ok_before;
  };
  const Case cases[] = {
      {"a,1,x\nb,2\nc,3,z\n", "expected 3 tokens but got 2", 1},
      {"a,1,x\n\nb,2,y\n", "expected 3 tokens but got 1", 1},  // a blank line is not skipped
      {"a,1,x\n\n", "expected 3 tokens but got 1", 1},         // the last line is empty
      {"a,1,x,y\n", "expected 3 tokens but got 4", 0},
      {"\n", "expected 3 tokens but got 1", 0},  // one empty line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case needs its own registry, or the failure counts would add up and the check for
    // exactly 1 would fail from the second case on.
    registry_ = std::make_shared<chainmonitoring::ChainMonitoring>();
    const base::Result<Snapshot> snapshot = Parse(c.body);
    ASSERT_FALSE(snapshot);
    EXPECT_THAT(snapshot.error().Text(), ::testing::EndsWith(c.error));
    EXPECT_EQ(Counted("counters_received_nok"), 1u);
    EXPECT_EQ(Counted("counters_received_ok"), c.ok_before);
  }
}

TEST_F(ParseBodyTest, LineTooLongEndsTheSnapshotSilently) {
  // The second line has 70,004 bytes, above the limit of 65,536, but three proper fields, so only
  // its length can stop it. The good line "c,3,z" behind it must not appear in the snapshot.
  const std::string body = "a,1,x\n" + std::string(70000, 'b') + ",2,y\nc,3,z\n";
  const base::Result<Snapshot> snapshot = Parse(body);
  ASSERT_TRUE(snapshot) << snapshot.error().Text();
  EXPECT_THAT(*snapshot, UnorderedElementsAre(Pair("a", "1")));
  EXPECT_EQ(Counted("counters_received_nok"), 0u);
}

TEST_F(ParseBodyTest, ReadErrorRejectsTheWholeSnapshot) {
  // The first Read delivers two whole lines and the start of a third; the next one fails.
  class BrokenSource final : public base::ByteSource {
   public:
    base::Result<std::size_t> Read(std::span<char> buffer) override {
      if (sent_) return base::Fail("connection reset by peer");
      sent_ = true;
      const std::string_view text = "a,1,x\nb,2,y\nc,3";
      text.copy(buffer.data(), text.size());
      return text.size();
    }

   private:
    bool sent_ = false;
  };
  BrokenSource source;
  const base::Result<Snapshot> snapshot = ParseBody(registry_, source);
  // A body that broke off is no snapshot: the lines read before the break are not forwarded either.
  ASSERT_FALSE(snapshot);
  // The cut-off "c,3" would fail with two fields if it were parsed, so this text also shows that
  // the read error comes first.
  EXPECT_EQ(snapshot.error().Text(), "failed to read counters: connection reset by peer");
}

}  // namespace
}  // namespace qel::counter
