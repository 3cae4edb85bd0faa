#include "service/masterdata/entry.hpp"

#include <chrono>

#include "service/masterdata/file_name.hpp"

namespace qel::masterdata {
namespace {

// "2023-03-01 00:00:00 +0000 UTC": a UTC time with whole seconds.
std::string FormatUtc(const platform::base::Time& time) {
  using namespace std::chrono;
  const auto instant = floor<seconds>(time.Instant());
  const auto day = floor<days>(instant);
  const year_month_day date(day);
  const hh_mm_ss clock(instant - day);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000 UTC", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

}  // namespace

std::string Entry::GetFilename() const {
  return fmt::format("{}_{}_{}.{}", FormatDate(CreationDate), Name, FormatDate(EffectiveDate), Suffix);
}

std::string FormatEntry(const Entry& entry) {
  return fmt::format("{{{} {} {} {} {}}}", FormatUtc(entry.CreationDate), FormatUtc(entry.EffectiveDate),
                     entry.Name, entry.Suffix, entry.Path);
}

std::string FormatEntries(std::span<const Entry> entries) {
  return fmt::format("[{}]", fmt::join(entries, " "));
}

}  // namespace qel::masterdata
