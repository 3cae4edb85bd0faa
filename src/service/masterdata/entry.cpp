/*
 * Renders entries as text, either as the file name or in log form. Dates are computed from Unix
 * seconds, so the local zone has no influence.
 */
#include "service/masterdata/entry.hpp"

#include "platform/base/civil_date.hpp"
#include "service/masterdata/file_name.hpp"

namespace qel::masterdata {
namespace {

// "2023-03-01 00:00:00 +0000 UTC": a UTC time with whole seconds.
std::string FormatUtc(const platform::base::Time& time) {
  const platform::base::CivilTime civil = platform::base::CivilFromSeconds(time.UnixSeconds());
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000 UTC", civil.date.year, civil.date.month,
                     civil.date.day, civil.hour, civil.minute, civil.second);
}

}  // namespace

std::string Entry::GetFilename() const {
  // Created 2023-03-01 and effective 2023-03-15, envConfig_kvor_qel_5_car gives
  // "20230301_envConfig_kvor_qel_5_car_20230315.xml"; the directory is not included.
  return fmt::format("{}_{}_{}.{}", FormatDate(creation_date), name, FormatDate(effective_date), suffix);
}

std::string FormatEntry(const Entry& entry) {
  // Doubled braces print as single ones.
  return fmt::format("{{{} {} {} {} {}}}", FormatUtc(entry.creation_date), FormatUtc(entry.effective_date),
                     entry.name, entry.suffix, entry.path);
}

std::string FormatEntries(std::span<const Entry> entries) {
  // The join formats each element through the fmt::formatter specialization for Entry, which calls
  // FormatEntry.
  return fmt::format("[{}]", fmt::join(entries, " "));
}

}  // namespace qel::masterdata
