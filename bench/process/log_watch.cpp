/*
 * Locates a running process's log through /proc and searches its text by rereading the file from a
 * byte offset. A caller takes a mark before triggering something, then waits for or counts text
 * after that mark, so older entries do not match. No read position is kept between calls; the mark
 * carries it.
 */
#include "process/log_watch.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qel::bench {

namespace {

constexpr std::chrono::milliseconds kPollInterval{10};

}  // namespace

platform::base::Result<LogWatch> LogWatch::Of(Service& service) {
  // The command line's arguments are separated by NUL bytes; the configuration path is the last one.
  std::ifstream cmdline("/proc/" + std::to_string(service.Process().Pid()) + "/cmdline", std::ios::binary);
  const std::string arguments{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
  // Drops the trailing NUL, which would otherwise make the last argument look empty. For empty
  // input, npos + 1 wraps to 0 and the result is empty.
  const std::string trimmed = arguments.substr(0, arguments.find_last_not_of('\0') + 1);
  const std::size_t last = trimmed.rfind('\0');
  if (trimmed.empty() || last == std::string::npos) {
    return platform::base::Fail("cannot read the service's command line");
  }
  const std::filesystem::path config = trimmed.substr(last + 1);
  return LogWatch(service, config.parent_path() / "log" / "qel_kvor.log");
}

// A file whose size cannot be read, such as one not created yet, gives 0, so a later read covers
// it from the start.
std::uintmax_t LogWatch::Mark() const {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file_, error);
  return error ? 0 : size;
}

std::string LogWatch::ReadAfter(std::uintmax_t mark) const {
  std::ifstream file(file_, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(mark));
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

platform::base::Result<Clock::time_point> LogWatch::WaitFor(std::string_view text, std::uintmax_t mark,
                                                            Clock::duration timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Each pass rereads everything after the mark, so text that was only partly written at one
    // poll is found whole at a later one. Reading before the deadline check gives even a zero
    // timeout one look.
    if (ReadAfter(mark).find(text) != std::string::npos) return Clock::now();
    if (Clock::now() >= deadline) {
      const std::string written = ReadAfter(0);
      constexpr std::size_t kTail = 4000;
      return platform::base::Fail("the service did not log \"" + std::string(text) +
                                  "\" in time; its log ends\n" +
                                  written.substr(written.size() - std::min(written.size(), kTail)));
    }
    // Waiting for the service's end is the pause between two reads: it ends the wait if the service stops.
    if (service_->Process().Wait(kPollInterval)) {
      return platform::base::Fail("the service ended\n" + service_->Diagnostics());
    }
  }
}

std::size_t LogWatch::Count(std::string_view text, std::uintmax_t mark) const {
  const std::string written = ReadAfter(mark);
  std::size_t count = 0;
  // Advancing by one character counts overlapping matches too: "aa" occurs twice in "aaa".
  for (std::size_t at = written.find(text); at != std::string::npos; at = written.find(text, at + 1)) ++count;
  return count;
}

}  // namespace qel::bench
