// Master-data file names and their dates:
//   - MatchFileName against a regular expression of the documented scheme ("<8 digits>_<name>_<8 digits>.
//     <word characters>", leftmost, the name as long as possible without a line break, the suffix as long
//     as possible) for names short enough for std::regex; for every name, the match occurs in the name
//     and reads back through the entry's GetFilename;
//   - ParseDate against the calendar (month, then day, checked; the documented error texts), read back by
//     FormatDate, at 00:00 UTC of the day counted from a reference day count without overflow for years up
//     to 9999, and ordered as the texts are, against each other and against a present-day instant, which
//     is how the selection compares effective dates with now;
//   - FileListToEntries keeps exactly the names that match with two calendar dates.
#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_logging.hpp"
#include "fuzz_targets.hpp"
#include "reference.hpp"
#include "service/masterdata/entry.hpp"
#include "service/masterdata/file_name.hpp"
#include "service/masterdata/master_data_source.hpp"

namespace qel::fuzz {
namespace {

using platform::base::Result;
using platform::base::Time;

// Longer names are checked by their properties only: std::regex recurses once per character.
constexpr std::size_t kMaxRegexInput = 256;

int Digits(std::string_view text) {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

bool IsLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar, counted day by year.
std::int64_t DaysFromEpoch(std::int64_t year, int month, int day) {
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  std::int64_t days = 0;
  for (std::int64_t y = 1970; y < year; ++y) days += IsLeap(y) ? 366 : 365;
  for (std::int64_t y = year; y < 1970; ++y) days -= IsLeap(y) ? 366 : 365;
  days += kBefore[month - 1] + (month > 2 && IsLeap(year) ? 1 : 0) + day - 1;
  return days;
}

// The documented outcome of ParseDate: the error text, or empty for a calendar date.
std::string ExpectedDateError(std::string_view text) {
  const std::string prefix = "parsing time \"" + std::string(text) + "\": ";
  if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return prefix + "not 8 digits";
  }
  const int month = Digits(text.substr(4, 2));
  const int day = Digits(text.substr(6, 2));
  if (month < 1 || month > 12) return prefix + "month out of range";
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = kDays[month - 1] + (month == 2 && IsLeap(Digits(text.substr(0, 4))) ? 1 : 0);
  if (day < 1 || day > days) return prefix + "day out of range";
  return "";
}

// Parses `text` and checks it against the calendar; the time when it is a date.
std::optional<Time> CheckDate(std::string_view text) {
  const std::string expected_error = ExpectedDateError(text);
  const Result<Time> time = masterdata::ParseDate(text);
  QEL_FUZZ_CHECK(time.has_value() == expected_error.empty(), Printable(text));
  if (!time) {
    QEL_FUZZ_CHECK(time.error().Text() == expected_error, time.error().Text());
    return std::nullopt;
  }
  constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
  const std::int64_t days =
      DaysFromEpoch(Digits(text.substr(0, 4)), Digits(text.substr(4, 2)), Digits(text.substr(6, 2)));
  QEL_FUZZ_CHECK(time->UnixMilli() == days * kMillisecondsPerDay,
                 Printable(text) + " at " + std::to_string(time->UnixMilli()));
  QEL_FUZZ_CHECK(time->UnixSeconds() == days * 86'400, Printable(text));
  QEL_FUZZ_CHECK(masterdata::FormatDate(*time) == text,
                 Printable(text) + " as " + masterdata::FormatDate(*time));
  return *time;
}

void CheckOrder(std::string_view a_text, const Time& a, std::string_view b_text, const Time& b) {
  const std::string trace = Printable(a_text) + " vs " + Printable(b_text);
  QEL_FUZZ_CHECK(a.Before(b) == (a_text < b_text), trace);
  QEL_FUZZ_CHECK(b.Before(a) == (b_text < a_text), trace);
  QEL_FUZZ_CHECK(a.Equal(b) == (a_text == b_text), trace);
}

// How the selection sees an effective date: valid when it lies strictly before now.
void CheckAgainstNow(std::string_view text, const Time& date) {
  // 2024-06-15 12:00:00 UTC.
  const Time now = Time::Utc(Time::Clock::time_point(std::chrono::seconds(1'718'452'800)));
  QEL_FUZZ_CHECK(date.Before(now) == (text <= "20240615"), Printable(text));
}

void CheckMatch(std::string_view data, const std::optional<masterdata::FileNameMatch>& match) {
  if (data.size() <= kMaxRegexInput) {
    static const std::regex kScheme(R"(([0-9]{8})_([^\n]*)_([0-9]{8})\.([A-Za-z0-9_]+))");
    std::match_results<std::string_view::const_iterator> expected;
    const bool found = std::regex_search(data.begin(), data.end(), expected, kScheme);
    QEL_FUZZ_CHECK(found == match.has_value(), Printable(data));
    if (!found) return;
    QEL_FUZZ_CHECK(match->creation_date == expected.str(1) && match->name == expected.str(2) &&
                       match->effective_date == expected.str(3) && match->suffix == expected.str(4),
                   Printable(data) + " name " + Printable(match->name));
  }
  if (!match) return;
  const std::string text =
      match->creation_date + "_" + match->name + "_" + match->effective_date + "." + match->suffix;
  const std::size_t at = data.find(text);
  QEL_FUZZ_CHECK(at != std::string_view::npos, Printable(data));
  QEL_FUZZ_CHECK(!match->name.contains('\n'), Printable(data));
  QEL_FUZZ_CHECK(!match->suffix.empty(), Printable(data));
}

}  // namespace

void FuzzMasterDataName(std::string_view data) {
  QuietLogging();
  const std::optional<masterdata::FileNameMatch> match = masterdata::MatchFileName(data);
  CheckMatch(data, match);

  std::optional<Time> creation;
  std::optional<Time> effective;
  if (match) {
    creation = CheckDate(match->creation_date);
    effective = CheckDate(match->effective_date);
  }
  // Any text as a date: the first and the last eight bytes.
  CheckDate(data.substr(0, 8));
  if (data.size() > 8) CheckDate(data.substr(data.size() - 8));

  const std::vector<masterdata::Entry> entries =
      masterdata::FileListToEntries("/md", {{std::string(data), false}, {std::string(data), true}});
  QEL_FUZZ_CHECK(entries.size() == (creation && effective ? 1u : 0u), Printable(data));
  if (entries.empty()) return;

  const masterdata::Entry& entry = entries.front();
  CheckOrder(match->creation_date, entry.creation_date, match->effective_date, entry.effective_date);
  CheckAgainstNow(match->effective_date, entry.effective_date);
  const std::string file_name = entry.GetFilename();
  QEL_FUZZ_CHECK(data.find(file_name) != std::string_view::npos,
                 Printable(data) + " as " + Printable(file_name));
  const std::optional<masterdata::FileNameMatch> again = masterdata::MatchFileName(file_name);
  QEL_FUZZ_CHECK(again && again->creation_date == match->creation_date && again->name == match->name &&
                     again->effective_date == match->effective_date && again->suffix == match->suffix,
                 Printable(file_name));
  QEL_FUZZ_CHECK(entry.path == "/md", entry.path);
  (void)masterdata::FormatEntry(entry);
}

}  // namespace qel::fuzz
