/*
 * Checks the exact text of event blocks, the order and form of variable lines, and how EventModel
 * opens and closes events. Some expected values are worked out from the formulas in the
 * generators, so a change to a formula or field format needs a matching change here.
 */
#include "diagbox_sim/lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace diagbox_sim {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps empty parts: "a,,b" gives three, and a trailing separator adds an empty last one. The
// tests need this to see empty fields and blank lines.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    // For the last part `end` is npos, and substr cuts the huge count that results to the rest of
    // the text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

TEST(LinesTest, EventBlocksHaveEightFieldsContextOnlyWhenOpeningAndABlankLine) {
  EventRecord opening{"E1", 1700000000123, std::nullopt, 52.1, 5.1, 80.5, 1};
  std::string out;
  // The event, 2 context lines and the blank line. The context values below are (1 x 7 + 0) / 10 =
  // 0.7 and (7 + 13) / 10 = 2.0.
  EXPECT_EQ(AppendEventBlock(out, opening, 2), 4u);
  EXPECT_THAT(Split(out, '\n'),
              ElementsAre("E1,1700000000123,,52.10000,5.10000,x,80.5,1", "DB_VAR_0,0.7,1700000000123",
                          "DB_VAR_1,2.0,1700000000123", "", ""));

  EventRecord closing = opening;
  closing.close_ms = 1700000005000;
  closing.sequence = 2;
  out.clear();
  EXPECT_EQ(AppendEventBlock(out, closing, 2), 2u);
  EXPECT_EQ(out, "E1,1700000000123,1700000005000,52.10000,5.10000,x,80.5,2\n\n");
}

TEST(LinesTest, VariablesAreTakenInTurnWithThirteenDigitTimestamps) {
  VariableGenerator variables(3);
  std::string out;
  for (int i = 0; i < 7; ++i) variables.AppendNext(out, NowMs());
  const std::regex line(R"((DB_VAR_\d+),\d+\.\d,(\d{13}))");
  std::vector<std::string> names;
  for (const std::string& text : Split(out, '\n')) {
    // The final line feed leaves an empty last part.
    if (text.empty()) continue;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    names.push_back(match[1]);
  }
  EXPECT_THAT(
      names, ElementsAre("DB_VAR_0", "DB_VAR_1", "DB_VAR_2", "DB_VAR_0", "DB_VAR_1", "DB_VAR_2", "DB_VAR_0"));
}

TEST(EventModelTest, EventsOpenThenCloseWithConsecutiveSequenceNumbers) {
  EventModel model;
  std::vector<EventRecord> sent;
  // 17 steps: 8 openings, 8 closings and a reopening of the first identifier. Each step has its
  // own time, 1000 + i, so the checks can tell which step set a field.
  for (int i = 0; i < 2 * EventModel::kEventIds + 1; ++i) sent.push_back(model.Next(1000 + i));
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].sequence, static_cast<std::int64_t>(i + 1));

  // The first round opens every identifier; the second closes each, keeping its start time.
  EXPECT_FALSE(sent[0].close_ms);
  EXPECT_EQ(sent[EventModel::kEventIds].id, sent[0].id);
  EXPECT_EQ(sent[EventModel::kEventIds].start_ms, sent[0].start_ms);
  EXPECT_EQ(sent[EventModel::kEventIds].close_ms, 1000 + EventModel::kEventIds);

  // Now only the identifier reopened by the last step is open.
  std::vector<EventRecord> open = model.OpenEvents();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, sent[0].id);
  EXPECT_EQ(open[0].start_ms, 1000 + 2 * EventModel::kEventIds);
}

TEST(EventModelTest, SeedOpensEventsWithoutSequenceNumbers) {
  EventModel model;
  EXPECT_THAT(model.OpenEvents(), IsEmpty());
  model.Seed(3, 1700000000000);
  std::vector<EventRecord> open = model.OpenEvents();
  ASSERT_EQ(open.size(), 3u);
  std::string line;
  // A seeded event keeps the default sequence 0, which is still printed, so the line has all its
  // fields.
  AppendEventLine(line, open[2]);
  EXPECT_EQ(Split(line, ',').size(), 8u);
  EXPECT_EQ(line.substr(0, line.find(',', line.find(',') + 1)), "SIM_EVENT_3,1700000000000");
  // Seeding takes no number, so the first event sent still gets 1.
  EXPECT_EQ(model.Next(1).sequence, 1);
}

}  // namespace
}  // namespace diagbox_sim
