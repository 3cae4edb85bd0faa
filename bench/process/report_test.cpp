/*
 * Pins the exact text and verdicts of the benchmark report. The cases sit on the edges where a
 * change would show: around 1,000 in the number format, at the limit of a goal, and in figures
 * without an anchor or goal. Report itself is not called here.
 */
#include "process/report.hpp"

#include <gtest/gtest.h>

namespace qel::bench {
namespace {

// 999.4 and 1000 stand on either side of the switch to separators, and 8712.6 shows that rounding
// comes before grouping. The negative number checks that no comma follows the minus sign.
TEST(FormatNumberTest, ThreeSignificantDigitsBelowOneThousandSeparatorsAbove) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0, "0.00"},
               {0.5234, "0.523"},
               {0.00123, "0.00123"},
               {8.25, "8.25"},
               {42.04, "42.0"},
               {999.4, "999"},
               {1000, "1,000"},
               {8712.6, "8,713"},
               {24680000, "24,680,000"},
               {-1234567, "-1,234,567"}};
  // The value is streamed so that a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value), c.text) << c.value;
}

TEST(FigureTest, GoalsOnTheRatioOrOnTheValue) {
  Figure intake{.name = "intake",
                .value = 400,
                .unit = "lines/s",
                .anchor = "tcp",
                .anchor_value = 1000,
                .goal = Goal::RatioAtLeast(0.5)};
  EXPECT_DOUBLE_EQ(intake.Ratio(), 0.4);
  // Met returns an optional, and an empty one does not equal false, so this also checks that there
  // is a verdict.
  EXPECT_EQ(intake.Met(), false);
  intake.value = 500;
  EXPECT_EQ(intake.Met(), true);  // the limit itself is met

  Figure memory{.name = "rss",
                .value = 10,
                .unit = "MB",
                .anchor = "",
                .anchor_value = 0,
                .goal = Goal::ValueAtMost(10)};
  EXPECT_EQ(memory.Met(), true);
  EXPECT_DOUBLE_EQ(memory.Ratio(), 0);  // no anchor: no ratio, and no division by zero
  // Just above the limit, the inclusive comparison must turn to a miss.
  memory.value = 10.01;
  EXPECT_EQ(memory.Met(), false);
  memory.goal = Goal::None();
  EXPECT_EQ(memory.Met(), std::nullopt);
}

TEST(SummaryRowTest, TabSeparatedWithDashesWhereNothingApplies) {
  const Figure anchored{.name = "events to the gateway",
                        .value = 9000,
                        .unit = "events/s",
                        .anchor = "bare libcurl loop",
                        .anchor_value = 10000,
                        .goal = Goal::RatioAtLeast(0.8)};
  // 9000 / 10000 gives 0.900 with three decimals, while the goal's limit is written with two.
  EXPECT_EQ(SummaryRow(anchored),
            "events to the gateway\t9,000\tevents/s\tbare libcurl loop\t10,000\t0.900\tratio >= 0.80\tmet");
  const Figure bare{.name = "CPU idle",
                    .value = 0.1,
                    .unit = "% of a core",
                    .anchor = "",
                    .anchor_value = 0,
                    .goal = Goal::None()};
  // Without an anchor its name, value and ratio become dashes, and without a goal so do the last
  // two columns; the row keeps eight columns.
  EXPECT_EQ(SummaryRow(bare), "CPU idle\t0.100\t% of a core\t-\t-\t-\t-\t-");
  const Figure limited{.name = "rss",
                       .value = 12.5,
                       .unit = "MB",
                       .anchor = "idle",
                       .anchor_value = 6.25,
                       .goal = Goal::ValueAtMost(10)};
  // The ratio of 2.000 is shown but plays no part in the verdict, which compares 12.5 with the
  // limit of 10.
  EXPECT_EQ(SummaryRow(limited), "rss\t12.5\tMB\tidle\t6.25\t2.000\t<= 10 MB\tMISSED");
}

TEST(MedianTest, MiddleValueOrMeanOfTheMiddleTwoWhateverTheOrder) {
  EXPECT_EQ(Median({7}), 7);
  EXPECT_EQ(Median({9, 1, 5}), 5);
  // Sorted, this is 1, 2, 4, 100, and the mean of 2 and 4 is 3; the outlier has no pull.
  EXPECT_EQ(Median({4, 1, 100, 2}), 3);
}

}  // namespace
}  // namespace qel::bench
