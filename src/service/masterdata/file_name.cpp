#include "service/masterdata/file_name.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/base/civil_date.hpp"

namespace qel::masterdata {
namespace {

namespace base = platform::base;

constexpr std::size_t kDateLength = 8;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsWordChar(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsDateAt(std::string_view text, std::size_t pos) {
  if (pos + kDateLength > text.size()) return false;
  for (std::size_t i = pos; i < pos + kDateLength; ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

// True when "_<8 digits>.<word char>" starts at `pos`: the end of a name part followed by an effective
// date and a suffix.
bool IsTailAt(std::string_view text, std::size_t pos) {
  const std::size_t dot = pos + 1 + kDateLength;
  return dot + 1 < text.size() && text[pos] == '_' && IsDateAt(text, pos + 1) && text[dot] == '.' &&
         IsWordChar(text[dot + 1]);
}

// The match whose creation date starts at `start`, if any: the name part is the longest one after which
// a tail follows.
std::optional<FileNameMatch> MatchAt(std::string_view text, std::size_t start) {
  if (!IsDateAt(text, start) || start + kDateLength >= text.size() || text[start + kDateLength] != '_') {
    return std::nullopt;
  }
  const std::size_t name_begin = start + kDateLength + 1;
  // The name part may not run across a line break.
  std::size_t limit = text.find('\n', name_begin);
  if (limit == std::string_view::npos) limit = text.size();
  for (std::size_t end = limit; end-- > name_begin;) {
    if (!IsTailAt(text, end)) continue;
    const std::size_t suffix_begin = end + 1 + kDateLength + 1;
    std::size_t suffix_end = suffix_begin;
    while (suffix_end < text.size() && IsWordChar(text[suffix_end])) ++suffix_end;
    return FileNameMatch{
        .creation_date = std::string(text.substr(start, kDateLength)),
        .name = std::string(text.substr(name_begin, end - name_begin)),
        .effective_date = std::string(text.substr(end + 1, kDateLength)),
        .suffix = std::string(text.substr(suffix_begin, suffix_end - suffix_begin)),
    };
  }
  return std::nullopt;
}

int Number(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::optional<FileNameMatch> MatchFileName(std::string_view file_name) {
  for (std::size_t start = 0; start < file_name.size(); ++start) {
    if (auto match = MatchAt(file_name, start)) return match;
  }
  return std::nullopt;
}

base::Result<base::Time> ParseDate(std::string_view digits) {
  const auto failure = [&](std::string_view reason) {
    return base::Fail(base::Errorf("parsing time \"{}\": {}", digits, reason));
  };
  if (!IsDateAt(digits, 0) || digits.size() != kDateLength) return failure("not 8 digits");
  const std::chrono::year year(Number(digits.substr(0, 4)));
  const std::chrono::month month(static_cast<unsigned>(Number(digits.substr(4, 2))));
  const std::chrono::day day(static_cast<unsigned>(Number(digits.substr(6, 2))));
  if (!month.ok()) return failure("month out of range");
  const std::chrono::year_month_day date(year, month, day);
  if (!date.ok()) return failure("day out of range");
  // Counted in milliseconds, which reach every date of 8 digits (a nanosecond clock ends in 2262).
  constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
  return base::Time::FromUnixMilli(
      std::chrono::sys_days(date).time_since_epoch().count() * kMillisecondsPerDay, base::Zone::kUtc);
}

std::string FormatDate(const base::Time& time) {
  const base::CivilDate date = base::CivilFromSeconds(time.UnixSeconds()).date;
  return fmt::format("{:04}{:02}{:02}", date.year, date.month, date.day);
}

}  // namespace qel::masterdata
