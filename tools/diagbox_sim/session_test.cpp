/*
 * Checks the session parser on text in memory, and then through a file in a temporary directory.
 * Good input is compared entry by entry, including the line number where each starts; bad input is
 * compared by its full error text, so a change of wording in the parser has to be made here as
 * well.
 */
#include "diagbox_sim/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.hpp"

namespace diagbox_sim {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(SessionTest, ParsesEveryKindWithItsLineOrBody) {
  auto items = ParseSession(
      "# a recorded session\n"
      "\n"
      "0s variable DB_VAR_1,12.5,1700000000000\n"
      "0s event E1,1700000000000,,52.1,5.1,x,80.5,1\n"
      "10ms context  spaced ,value with spaces,1700000000000\r\n"
      "10ms end-event\n"
      "1.5s counters\n"
      "a,1,x\n"
      "\n"
      "# kept: bodies are sent as written\n"
      ".\n"
      "2s open-events\n"
      ".\n"
      "1m configuration environment,3.1,OK,2.0");
  ASSERT_TRUE(items) << items.error().Text();
  EXPECT_THAT(
      *items,
      ElementsAre(
          SessionItem{milliseconds(0), SessionKind::kVariable, "DB_VAR_1,12.5,1700000000000", 3},
          SessionItem{milliseconds(0), SessionKind::kEvent, "E1,1700000000000,,52.1,5.1,x,80.5,1", 4},
          SessionItem{milliseconds(10), SessionKind::kContext, " spaced ,value with spaces,1700000000000", 5},
          SessionItem{milliseconds(10), SessionKind::kEndEvent, "", 6},
          SessionItem{milliseconds(1500), SessionKind::kCounters,
                      "a,1,x\n\n# kept: bodies are sent as written\n", 7},
          SessionItem{milliseconds(2000), SessionKind::kOpenEvents, "", 12},
          SessionItem{milliseconds(60000), SessionKind::kConfiguration, "environment,3.1,OK,2.0", 14}));
}

TEST(SessionTest, ErrorsNameTheLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  for (const Case& test : {
           Case{"0s\n", "session line 1: missing kind"},
           Case{"# x\n0s blob a,b\n", "session line 2: unknown kind \"blob\""},
           Case{"soon variable a,1,1700000000000\n", "session line 1: invalid duration \"soon\""},
           Case{"-1s variable a\n", "session line 1: negative offset"},
           Case{"2s variable a\n1s variable b\n", "session line 2: offset earlier than the entry before"},
           Case{"0s end-event now\n", "session line 1: end-event takes no line"},
           Case{"0s counters\na,1,x\n", "session line 1: counters body not ended by a line \".\""},
       }) {
    auto items = ParseSession(test.text);
    ASSERT_FALSE(items) << test.text;
    EXPECT_EQ(items.error().Text(), test.error);
  }
}

TEST(SessionTest, ReadsAFileAndNamesItInErrors) {
  qel::testing::TempDir dir;
  auto items = ReadSessionFile(dir.Write("good.txt", "0s variable a,1,1700000000000\n"));
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 1u);

  // The parser's message follows the path and a colon, so the reader learns both the file and the
  // line.
  const std::string bad = dir.Write("bad.txt", "0s nope\n");
  EXPECT_EQ(ReadSessionFile(bad).error().Text(), bad + ": session line 1: unknown kind \"nope\"");
  // Matches only part of the text, the reason for the failed read.
  EXPECT_THAT(ReadSessionFile((dir.Path() / "missing.txt").string()).error().Text(),
              HasSubstr("no such file or directory"));
}

}  // namespace
}  // namespace diagbox_sim
