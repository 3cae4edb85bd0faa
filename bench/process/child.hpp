// A child process of the whole-process benchmarks: the service binary, the Diagbox simulator, or anything
// else the benchmark measures from the outside. It is started with posix_spawn in a chosen environment,
// with standard output and standard error going to files, and its process id is known, so that the
// benchmark can read /proc/<pid> while it runs. When it ends, its exit status and the moment are kept.
// (Its peak resident memory is not: the kernel's figure for a spawned child takes in the size of the
// spawning process; peak_rss.cpp is the launcher that measures a program's own peak.)
//
// Waiting for the end uses a pidfd, so a wait returns the moment the child ends (kernels without pidfds
// get a check every millisecond).
//
// Owned and used by one thread of the benchmark. The destructor kills and reaps a child that still runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel::bench {

using Clock = std::chrono::steady_clock;

// How and when a child ended.
struct Ended {
  int status = 0;          // the raw wait status
  Clock::time_point at{};  // when the benchmark saw the end

  bool ExitedWith(int code) const;
};

class Child {
 public:
  // Starts `argv[0]` (a path) with `argv`, the current environment changed by `env`, standard input from
  // /dev/null and its outputs in `<output_dir>/<name>.stdout` and `.stderr`. The signal mask is cleared.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& output_dir, const std::string& name);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The moment just before the spawn.
  Clock::time_point SpawnedAt() const { return spawned_at_; }

  void Signal(int signal) const;

  // Waits up to `timeout` for the child to end; the report once it has (also on later calls).
  std::optional<Ended> Wait(Clock::duration timeout);
  // True while the child has not ended (checked without waiting).
  bool Running() { return !Wait(Clock::duration::zero()); }

  // Sends SIGTERM, waits up to `timeout`, then kills. The report, or nullopt when it had to be killed.
  std::optional<Ended> Stop(Clock::duration timeout);

  std::string Stdout() const;
  std::string Stderr() const;

 private:
  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
  Clock::time_point spawned_at_{};
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<Ended> ended_;
};

}  // namespace qel::bench
