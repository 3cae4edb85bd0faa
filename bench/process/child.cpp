/*
 * Starts a program with posix_spawn, signals it and collects its exit status. The constructor
 * builds the environment and arguments, redirects the three standard streams and opens a pidfd.
 * Wait is the one place that reaps the child and fills ended_; Stop and the destructor go through
 * it. Once ended_ is set, no more signals are sent.
 */
#include "process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace qel::bench {

namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

}  // namespace

// A child killed by a signal gives false for any code, as it has no exit code.
bool Ended::ExitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::filesystem::path& output_dir, const std::string& name)
    : stdout_path_(output_dir / (name + ".stdout")), stderr_path_(output_dir / (name + ".stderr")) {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    // The split is at the first equals sign, so "A=b=c" gives the key A and the value "b=c".
    // Entries without one are dropped.
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [key, value] : env) environment[key] = value;
  std::vector<std::string> env_strings;
  for (const auto& [key, value] : environment) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once env_strings is complete, since its growth could move the strings
  // and leave them dangling.
  for (std::string& text : env_strings) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (std::string& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A child inherits the caller's signal mask; with SIGTERM blocked there, Stop would wait out its
  // timeout and have to kill.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  spawned_at_ = Clock::now();
  if (posix_spawn(&pid_, arg_pointers[0], &actions, &attributes, arg_pointers.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // If this fails, pidfd_ is -1 and Wait polls in short steps.
  if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

Child::~Child() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    (void)Wait(std::chrono::seconds(10));
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

void Child::Signal(int signal) const {
  // After the child is reaped, the kernel may give its pid to another process, so ended_ is
  // checked first.
  if (pid_ > 0 && !ended_) ::kill(pid_, signal);
}

std::optional<Ended> Child::Wait(Clock::duration timeout) {
  if (ended_ || pid_ <= 0) return ended_;
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  // The status is checked before the deadline, so a zero timeout still reports a child that has
  // ended.
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    // Rounding up turns 0.4 ms left into a 1 ms wait; rounding down would give up early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // The pidfd becomes readable the moment the child ends. Kernels without pidfds get a polling step.
    pollfd descriptor{.fd = pidfd_, .events = POLLIN, .revents = 0};
    ::poll(pidfd_ >= 0 ? &descriptor : nullptr, pidfd_ >= 0 ? 1 : 0,
           static_cast<int>(pidfd_ >= 0 ? left.count() : 1));
  }
  ended_ = Ended{.status = status, .at = Clock::now()};
  return ended_;
}

std::optional<Ended> Child::Stop(Clock::duration timeout) {
  Signal(SIGTERM);
  if (auto ended = Wait(timeout)) return ended;
  Signal(SIGKILL);
  (void)Wait(std::chrono::seconds(10));
  // The killed child's report is not returned here, but once reaped it stays in ended_ for later
  // calls of Wait.
  return std::nullopt;
}

// The file is read anew on each call, so a running child's output can be read as far as it has
// been written.
std::string Child::Stdout() const { return ReadAll(stdout_path_); }
std::string Child::Stderr() const { return ReadAll(stderr_path_); }

}  // namespace qel::bench
