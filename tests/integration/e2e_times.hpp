// Times in the end-to-end tests: the service's clock is not controlled, so a time the service takes from
// its clock is checked to lie between the moment before the action and now. Plain functions, usable from
// any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

namespace qel::testing::e2e {

// Milliseconds since the epoch of a UTC calendar time.
inline std::int64_t UnixMillis(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(::timegm(&tm)) * 1000;
}

inline std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// True when `millis` lies between `since` (a NowMillis taken before the action) and now, with a second of
// slack for times written with whole seconds.
inline bool IsCurrent(std::int64_t millis, std::int64_t since) {
  return millis >= since - 1000 && millis <= NowMillis() + 1000;
}

// Replaces every gateway time text (2023-11-14T22:13:20.000Z) that is current (IsCurrent) by "<now>",
// so that a document compares byte for byte while the times that come from the Diagbox stay visible.
inline std::string MaskCurrentTimes(const std::string& document, std::int64_t since) {
  static const std::regex kTime(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z)");
  std::string masked;
  auto last = document.cbegin();
  for (std::sregex_iterator it(document.begin(), document.end(), kTime), end; it != end; ++it) {
    const std::smatch& m = *it;
    const std::int64_t millis = UnixMillis(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                                           std::stoi(m[5]), std::stoi(m[6])) +
                                std::stoi(m[7]);
    masked.append(last, m[0].first);
    masked += IsCurrent(millis, since) ? "<now>" : m[0].str();
    last = m[0].second;
  }
  masked.append(last, document.cend());
  return masked;
}

// An RFC 3339 text with whole seconds and an offset ("2023-11-14T23:13:20+01:00" or "...Z") as
// milliseconds since the epoch; nullopt when it has another form.
inline std::optional<std::int64_t> ParseRfc3339(const std::string& text) {
  static const std::regex kForm(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(Z|([+-])(\d\d):(\d\d)))");
  std::smatch m;
  if (!std::regex_match(text, m, kForm)) return std::nullopt;
  std::int64_t millis = UnixMillis(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                                   std::stoi(m[5]), std::stoi(m[6]));
  if (m[7] != "Z") {
    const std::int64_t offset = (std::stoi(m[9]) * 60 + std::stoi(m[10])) * 60 * 1000;
    millis += m[8] == "+" ? -offset : offset;
  }
  return millis;
}

}  // namespace qel::testing::e2e
