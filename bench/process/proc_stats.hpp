// What the kernel shows about a running process in /proc/<pid>: its resident memory (VmRSS and its peak
// VmHWM from /proc/<pid>/status) and the CPU time of all its threads, living and ended (utime and stime
// from /proc/<pid>/stat, in clock ticks of 1/sysconf(_SC_CLK_TCK) s).
//
// Plain functions; callable from any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace qel::bench {

struct Memory {
  long rss_kb = 0;
  long peak_rss_kb = 0;
};

struct CpuTime {
  double user_seconds = 0;
  double system_seconds = 0;

  double Total() const { return user_seconds + system_seconds; }
};

// VmRSS and VmHWM of `pid`; nullopt when the process is gone.
std::optional<Memory> ReadMemory(pid_t pid);
// The same from the text of a /proc/<pid>/status file.
std::optional<Memory> ParseStatus(std::string_view status);

// utime and stime of `pid`; nullopt when the process is gone.
std::optional<CpuTime> ReadCpuTime(pid_t pid);
// The same from the line of a /proc/<pid>/stat file. The command name in parentheses may itself hold
// spaces and parentheses, so the fields are counted from the last ')'.
std::optional<CpuTime> ParseStat(std::string_view stat, long ticks_per_second);

}  // namespace qel::bench
