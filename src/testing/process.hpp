// Test and benchmark support: runs a program as a child process with its own environment, standard input
// from /dev/null and standard output and error going to files, and waits for its output or its end with
// deadlines. Its process id is known (a benchmark reads /proc/<pid> while it runs), and when it ends, its
// wait status and the moment the end was seen are kept.
//
// Waiting for the end uses a pidfd, so a wait returns the moment the child ends; kernels without pidfds get
// a check every millisecond. Waiting for output polls the output file, and the pause between two polls is a
// wait for the child's end, so that a child that ends without writing the text is noticed at once.
//
// Owned and used by one thread. The destructor kills and reaps a child that still runs. Header-only, so
// that a benchmark that starts the AMQP test peer needs no library of its own for it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/unique_fd.hpp"

extern char** environ;

namespace qel::testing {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // How and when the child ended.
  struct Ended {
    int status = 0;          // the raw wait status
    Clock::time_point at{};  // when the owner saw the end

    bool ExitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  };

  // Starts `argv[0]` (a path) with `argv`, the current environment with `env` set and `unset` removed, its
  // outputs written to `output_dir`/stdout.txt and stderr.txt. The child starts with no signal blocked,
  // whatever the threads of its parent block. Started() tells whether the spawn worked.
  ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& unset, const std::filesystem::path& output_dir)
      : stdout_path_(output_dir / "stdout.txt"), stderr_path_(output_dir / "stderr.txt") {
    std::vector<std::string> env_strings = Environment(env, unset);
    std::vector<char*> envp;
    for (std::string& text : env_strings) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (args.size() < 2) return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    spawned_at_ = Clock::now();
    if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
#ifdef SYS_pidfd_open
    if (pid_ > 0) pidfd_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
#endif
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() {
    if (Running()) {
      ::kill(pid_, SIGKILL);
      (void)Wait(kReapTimeout);
    }
  }

  bool Started() const { return pid_ > 0; }
  // The child's process id; -1 when the spawn failed.
  pid_t Pid() const { return pid_; }
  // The moment just before the spawn.
  Clock::time_point SpawnedAt() const { return spawned_at_; }

  // Sends `signal` while the child runs; nothing once it has been reaped or when it never started (its
  // process id may belong to another process by then, and -1 would mean every process).
  void Signal(int signal) const {
    if (Running()) ::kill(pid_, signal);
  }

  // Waits up to `timeout` for the child to end: how and when it ended (also on later calls), or nullopt
  // while it still runs at the deadline or when it never started.
  std::optional<Ended> Wait(Clock::duration timeout = kDefaultTimeout) {
    if (!Running()) return ended_;
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      // The pidfd becomes readable the moment the child ends; without one, wait a millisecond.
      pollfd descriptor{.fd = pidfd_.Get(), .events = POLLIN, .revents = 0};
      ::poll(pidfd_ ? &descriptor : nullptr, pidfd_ ? 1 : 0, static_cast<int>(pidfd_ ? left.count() : 1));
    }
    ended_ = Ended{.status = status, .at = Clock::now()};
    return ended_;
  }

  // The exit status, or -1 when the child did not exit normally (killed by a signal, still running at the
  // deadline, or never started).
  int ExitCode(Clock::duration timeout = kDefaultTimeout) {
    const std::optional<Ended> ended = Wait(timeout);
    if (!ended || !WIFEXITED(ended->status)) return -1;
    return WEXITSTATUS(ended->status);
  }

  // Sends SIGTERM and waits up to `timeout` for the end; then kills the child. How and when it ended, or
  // nullopt when it had to be killed (or never started).
  std::optional<Ended> Stop(Clock::duration timeout = kDefaultTimeout) {
    Signal(SIGTERM);
    if (std::optional<Ended> ended = Wait(timeout)) return ended;
    Signal(SIGKILL);
    (void)Wait(kReapTimeout);
    return std::nullopt;
  }

  std::string Stdout() const { return ReadAll(stdout_path_); }
  std::string Stderr() const { return ReadAll(stderr_path_); }

  // Polls standard output until it contains `text`; false at the deadline or when the child has ended
  // without writing it.
  bool WaitForStdout(const std::string& text, Clock::duration timeout = kDefaultTimeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      if (Stdout().find(text) != std::string::npos) return true;
      if (!Running()) return Stdout().find(text) != std::string::npos;
      if (Clock::now() >= deadline) return false;
      (void)Wait(kPollInterval);  // the pause between two reads, cut short by the child's end
    }
  }

 private:
  static constexpr Clock::duration kDefaultTimeout = std::chrono::seconds(20);
  static constexpr Clock::duration kReapTimeout = std::chrono::seconds(10);
  static constexpr Clock::duration kPollInterval = std::chrono::milliseconds(5);

  // True while the child was started and has not been reaped.
  bool Running() const { return pid_ > 0 && !ended_; }

  // The current environment with `env` set and `unset` removed, as "NAME=value" texts.
  static std::vector<std::string> Environment(const std::map<std::string, std::string>& env,
                                              const std::vector<std::string>& unset) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const auto equals = text.find('=');
      if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : env) environment[name] = value;
    for (const auto& name : unset) environment.erase(name);
    std::vector<std::string> texts;
    for (const auto& [name, value] : environment) texts.push_back(name + "=" + value);
    return texts;
  }

  static std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
  }

  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
  Clock::time_point spawned_at_{};
  pid_t pid_ = -1;
  platform::base::UniqueFd pidfd_;
  std::optional<Ended> ended_;
};

}  // namespace qel::testing
