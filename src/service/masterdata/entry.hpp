// Entry: one master-data file found in a master-data directory, described by the parts of its name.
//
// A plain value; callable from any thread.
#pragma once

#include <fmt/format.h>

#include <span>
#include <string>

#include "platform/base/time.hpp"

namespace qel::masterdata {

struct Entry {
  platform::base::Time creation_date;   // 00:00 UTC of the day the version was created
  platform::base::Time effective_date;  // 00:00 UTC of the first day the version is valid
  std::string name;                     // the name part, e.g. envConfig_kvor_qel_5_car
  std::string suffix;                   // without the ".", e.g. xml
  std::string path;                     // absolute path of the directory the file was found in

  // The file name rebuilt from the parts: "<creation>_<name>_<effective>.<suffix>", dates as YYYYMMDD.
  std::string GetFilename() const;

  bool operator==(const Entry&) const = default;
};

// The entry in the form log lines show it:
// "{2023-03-01 00:00:00 +0000 UTC 2023-03-15 00:00:00 +0000 UTC envConfig_kvor_qel_5_car xml /srv/md}".
std::string FormatEntry(const Entry& entry);

// A list of entries in log form: "[{...} {...}]", "[]" when empty.
std::string FormatEntries(std::span<const Entry> entries);

}  // namespace qel::masterdata

template <>
struct fmt::formatter<qel::masterdata::Entry> : fmt::formatter<std::string_view> {
  auto format(const qel::masterdata::Entry& entry, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(qel::masterdata::FormatEntry(entry), ctx);
  }
};
