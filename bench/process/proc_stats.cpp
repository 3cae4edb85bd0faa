/*
 * Fetches a process's memory and CPU figures from its /proc files, keeping the file access apart
 * from the parsing so that the parsers also work on fixed text. The two Read functions load a
 * whole file through ReadProcFile and hand it to the matching Parse function. A file, field or
 * number that is missing ends as nullopt, so a caller can't mistake it for a measured zero.
 */
#include "process/proc_stats.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace qel::bench {

namespace {

std::optional<std::string> ReadProcFile(pid_t pid, const char* name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
  if (!file) return std::nullopt;
  std::ostringstream contents;
  contents << file.rdbuf();
  // A process that ends between the open and the read can leave a file that opened but yields
  // nothing; that counts as gone too.
  if (contents.str().empty()) return std::nullopt;
  return contents.str();
}

// The number after "<key>:" in a status text, in kB.
std::optional<long> StatusField(std::string_view status, std::string_view key) {
  for (std::size_t start = 0; start < status.size();) {
    std::size_t end = status.find('\n', start);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(start, end - start);
    start = end + 1;
    // The colon must follow the key directly, so "VmRSS" does not match a line "VmRSSx:"; the size
    // check comes first to keep the index in range.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    // from_chars skips no blanks, so the padding has to go before the parse; the unit after the
    // digits is left unread.
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    long value = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc() || rest == line.data()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Memory> ParseStatus(std::string_view status) {
  const std::optional<long> rss = StatusField(status, "VmRSS");
  const std::optional<long> peak = StatusField(status, "VmHWM");
  if (!rss || !peak) return std::nullopt;
  return Memory{.rss_kb = *rss, .peak_rss_kb = *peak};
}

std::optional<Memory> ReadMemory(pid_t pid) {
  const std::optional<std::string> status = ReadProcFile(pid, "status");
  if (!status) return std::nullopt;
  return ParseStatus(*status);
}

std::optional<CpuTime> ParseStat(std::string_view stat, long ticks_per_second) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || ticks_per_second <= 0) return std::nullopt;
  // After the command: state (field 3) ... utime (field 14), stime (field 15).
  std::istringstream fields(std::string(stat.substr(close + 1)));
  std::string field;
  long ticks[2] = {0, 0};
  // Fields 3 to 13 are read only to be counted; field 14 lands in ticks[0] and field 15 in
  // ticks[1]. With 100 ticks per second, 250 ticks become 2.5 s.
  for (int number = 3; number <= 15; ++number) {
    if (!(fields >> field)) return std::nullopt;
    if (number < 14) continue;
    const auto [rest, error] = std::from_chars(field.data(), field.data() + field.size(), ticks[number - 14]);
    if (error != std::errc() || rest != field.data() + field.size()) return std::nullopt;
  }
  const auto per_second = static_cast<double>(ticks_per_second);
  return CpuTime{.user_seconds = static_cast<double>(ticks[0]) / per_second,
                 .system_seconds = static_cast<double>(ticks[1]) / per_second};
}

std::optional<CpuTime> ReadCpuTime(pid_t pid) {
  const std::optional<std::string> stat = ReadProcFile(pid, "stat");
  if (!stat) return std::nullopt;
  return ParseStat(*stat, ::sysconf(_SC_CLK_TCK));
}

}  // namespace qel::bench
