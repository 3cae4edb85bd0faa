// The naming scheme of master-data files: "<creation date>_<name part>_<effective date>.<suffix>", for
// example 20230301_envConfig_kvor_qel_5_car_20230315.xml, and the calendar dates it carries.
//
// Pure functions; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/base/time.hpp"

namespace qel::masterdata {

// The parts of a file name that contains the scheme. The date texts are the raw 8 digits, not yet checked
// as calendar dates.
struct FileNameMatch {
  std::string creation_date;
  std::string name;
  std::string effective_date;
  std::string suffix;
};

// Finds the scheme anywhere in `file_name`: 8 digits, "_", the name part, "_", 8 digits, ".", a suffix of
// ASCII letters, digits and "_". Of several possible matches the leftmost is taken; the name part extends
// as far to the right as possible (it may contain "_" but no line break), and the suffix is as long as
// possible. nullopt when the name contains no match.
std::optional<FileNameMatch> MatchFileName(std::string_view file_name);

// 00:00 UTC of the day written as "YYYYMMDD". Fails with `parsing time "<digits>": month out of range` (or
// day out of range, or an unexpected character) when the text is no valid calendar date.
platform::base::Result<platform::base::Time> ParseDate(std::string_view digits);

// The UTC day of `time` as "YYYYMMDD", the year with at least four digits.
std::string FormatDate(const platform::base::Time& time);

}  // namespace qel::masterdata
