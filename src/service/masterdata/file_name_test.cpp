/*
 * Checks how a file name is split into its parts, how date digits become times and back, and how
 * an Entry is printed. Splitting and date checking are tested apart, because MatchFileName takes 8
 * digits in a date position as they are and ParseDate rejects those that are no calendar day. The
 * table rows pair an input with its expected result, and a failing row is named in the output. The
 * Entry test covers the opposite direction, from the parts back to a file name.
 */
#include "service/masterdata/file_name.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/masterdata/entry.hpp"

namespace qel::masterdata {
namespace {

using namespace std::chrono;

// An empty `creation` marks a row without a match. `name` could not serve as that mark, since a
// match may have an empty name part, as in 20230301__20230315.x_1.
struct MatchCase {
  std::string file_name;
  // creation date, name, effective date, suffix; all empty for no match
  std::string creation, name, effective, suffix;
};

TEST(MatchFileNameTest, FindsLeftmostMatchWithLongestNamePart) {
  // In 120230301_a_20230315.xml the first 8 digits, 12023030, are followed by "1" and not "_", so
  // the match starts one character later. 20230301_20230315.xml has no match because the scheme
  // needs two underscores, even around an empty name part.
  const MatchCase cases[] = {
      {"20230301_envConfig_kvor_qel_5_car_20230315.xml", "20230301", "envConfig_kvor_qel_5_car", "20230315",
       "xml"},
      {"20230301_measurement_data_enumeration_file_v1.2_20230315.yaml", "20230301",
       "measurement_data_enumeration_file_v1.2", "20230315", "yaml"},
      // The effective date is the last 8 digits followed by "." and a suffix.
      {"20230301_a_20230302.x_20230303.xml", "20230301", "a_20230302.x", "20230303", "xml"},
      {"20230301_a_20230302.xml.bak", "20230301", "a", "20230302", "xml"},
      // Empty name part; suffix with digits and "_"; the suffix stops at the first non-word character.
      {"20230301__20230315.x_1", "20230301", "", "20230315", "x_1"},
      {"20230301_a_20230315.xml-old", "20230301", "a", "20230315", "xml"},
      // Not anchored: text before and after; the leftmost 8 digits followed by "_" start the match.
      {"old-20230301_a_20230315.xml~", "20230301", "a", "20230315", "xml"},
      {"120230301_a_20230315.xml", "20230301", "a", "20230315", "xml"},
      {"x_20230301_20230302_a_20230315.xml", "20230301", "20230302_a", "20230315", "xml"},
      // Dates are only checked later.
      {"20231301_a_20230315.xml", "20231301", "a", "20230315", "xml"},
      // A line break ends the name part, so the next candidate start is tried.
      {"20230301_a\n20230302_b_20230315.xml", "20230302", "b", "20230315", "xml"},
      // No match.
      {"20230301_a_20230315.", "", "", "", ""},
      {"20230301_a_20230315", "", "", "", ""},
      {"2023031_a_20230315.xml", "", "", "", ""},
      {"20230301_a_2023031.xml", "", "", "", ""},
      {"20230301-a-20230315.xml", "", "", "", ""},
      {"20230301_a_20230315.-xml", "", "", "", ""},
      {"20230301_20230315.xml", "", "", "", ""},
      {"", "", "", "", ""},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.file_name);
    const std::optional<FileNameMatch> match = MatchFileName(c.file_name);
    if (c.creation.empty()) {
      EXPECT_FALSE(match.has_value());
      continue;
    }
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->creation_date, c.creation);
    EXPECT_EQ(match->name, c.name);
    EXPECT_EQ(match->effective_date, c.effective);
    EXPECT_EQ(match->suffix, c.suffix);
  }
}

TEST(ParseDateTest, AcceptsCalendarDatesOnly) {
  EXPECT_EQ(ParseDate("20230315")->Instant(), sys_days(2023y / March / 15));
  EXPECT_EQ(ParseDate("20240229")->Instant(), sys_days(2024y / February / 29));
  EXPECT_EQ(ParseDate("20231231")->GetZone(), platform::base::Zone::kUtc);

  // Every 8-digit date, also those beyond the nanosecond clock (1677 to 2262), without overflow.
  const std::pair<std::string_view, std::int64_t> far[] = {
      {"00000101", -62167219200000}, {"00010101", -62135596800000}, {"09991231", -30610310400000},
      {"16000229", -11670998400000}, {"16770921", -9223372800000},  {"22620412", 9223372800000},
      {"23000101", 10413792000000},  {"30000101", 32503680000000},  {"99991231", 253402214400000},
  };
  // The dates go both ways, so FormatDate must pad early years: 00000101 has to come back with a
  // four-digit year. The value for 16770921 is -9223372800 seconds, just past the -9223372036
  // seconds that a signed 64-bit count of nanoseconds can reach.
  for (const auto& [digits, milliseconds] : far) {
    const auto date = ParseDate(digits);
    ASSERT_TRUE(date.has_value()) << digits;
    EXPECT_EQ(date->UnixMilli(), milliseconds) << digits;
    EXPECT_EQ(FormatDate(*date), digits);
  }

  // Both ends of the ranges are covered: months 13 and 00, day 00, and days past the end of
  // February. 20230229 fails where 20240229 above passes, since 2023 is no leap year.
  const std::pair<std::string, std::string> failures[] = {
      {"20231301", "parsing time \"20231301\": month out of range"},
      {"20230001", "parsing time \"20230001\": month out of range"},
      {"20230230", "parsing time \"20230230\": day out of range"},
      {"20230229", "parsing time \"20230229\": day out of range"},
      {"20230100", "parsing time \"20230100\": day out of range"},
  };
  for (const auto& [digits, error] : failures) {
    const auto result = ParseDate(digits);
    ASSERT_FALSE(result.has_value()) << digits;
    EXPECT_EQ(result.error().Text(), error);
  }
}

TEST(EntryTest, FilenameAndLogForm) {
  const Entry entry{.creation_date = platform::base::Time::Utc(sys_days(2023y / March / 1)),
                    .effective_date = platform::base::Time::Utc(sys_days(2023y / March / 15)),
                    .name = "envConfig_kvor_qel_5_car",
                    .suffix = "xml",
                    .path = "/srv/md"};
  // RetrieveData opens the file under this rebuilt name, so a change to the order or the
  // separators would make listed files unreachable. `path` is no part of it.
  EXPECT_EQ(entry.GetFilename(), "20230301_envConfig_kvor_qel_5_car_20230315.xml");
  EXPECT_EQ(
      fmt::format("{}", entry),
      "{2023-03-01 00:00:00 +0000 UTC 2023-03-15 00:00:00 +0000 UTC envConfig_kvor_qel_5_car xml /srv/md}");
  const Entry two[] = {entry, entry};
  EXPECT_EQ(FormatEntries(two), fmt::format("[{} {}]", entry, entry));
  EXPECT_EQ(FormatEntries({}), "[]");
}

}  // namespace
}  // namespace qel::masterdata
