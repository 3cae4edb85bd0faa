/*
 * Appends log lines to a file, renames it aside when it is full and deletes old renamed files on a
 * worker thread. Write, under mutex_, opens the file through OpenExistingOrNew when fd_ is empty
 * and calls Rotate when the line no longer fits; both reach OpenNew when a fresh file is needed.
 * Rotated files are recognised by name alone, so FormatRotationTime and ParseRotationTime must
 * agree on the layout. Clean-up requests reach the worker through cleanup_pending_ under
 * cleanup_mutex_, which is taken after mutex_ and released before the directory is scanned.
 */
#include "platform/logging/rotating_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/system_error.hpp"

namespace platform::logging {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr std::int64_t kMegabyte = 1024 * 1024;
constexpr std::int64_t kDefaultMegabytes = 5;
constexpr std::int64_t kZeroMegabytes = 100;  // what a configured 0 stands for
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kNewFileMode = 0600;
// "2023-06-20T12-15-29.000"
constexpr std::size_t kTimeTextLength = 23;

// The file name split before its extension: "dir/service" and ".log". The extension is the part of the
// last path element from its last dot on, and may be empty.
std::pair<std::string_view, std::string_view> SplitExtension(std::string_view filename) {
  const std::size_t slash = filename.rfind('/');
  const std::size_t dot = filename.rfind('.');
  // A dot before the last slash belongs to a directory: "logs.d/service" has its dot at 4 and its
  // slash at 6, so the extension is empty.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return {filename, ""};
  return {filename.substr(0, dot), filename.substr(dot)};
}

std::string FormatRotationTime(system_clock::time_point time) {
  using namespace std::chrono;
  // Splits the time into a UTC day and the time since its midnight, floored rather than rounded:
  // 29.0079 s is written as 29.007.
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(floor<milliseconds>(time - day));
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     clock.subseconds().count());
}

// Reads the fixed-width number at text[pos, pos + width) into `value`; false unless all are digits.
bool ReadNumber(std::string_view text, std::size_t pos, std::size_t width, int& value) {
  const char* first = text.data() + pos;
  const char* last = first + width;
  // from_chars would accept a minus sign, so "-1" would pass as a two-character number without
  // this check. The caller ensures that the range lies inside the text.
  if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::from_chars(first, last, value).ptr == last;
}

// The inverse of FormatRotationTime; nullopt for any other text.
std::optional<system_clock::time_point> ParseRotationTime(std::string_view text) {
  using namespace std::chrono;
  if (text.size() != kTimeTextLength) return std::nullopt;
  static constexpr std::string_view kSeparators = "--T--.";
  static constexpr std::size_t kSeparatorPositions[] = {4, 7, 10, 13, 16, 19};
  for (std::size_t i = 0; i < kSeparators.size(); ++i) {
    if (text[kSeparatorPositions[i]] != kSeparators[i]) return std::nullopt;
  }
  int y, mo, d, h, mi, s, ms;
  if (!ReadNumber(text, 0, 4, y) || !ReadNumber(text, 5, 2, mo) || !ReadNumber(text, 8, 2, d) ||
      !ReadNumber(text, 11, 2, h) || !ReadNumber(text, 14, 2, mi) || !ReadNumber(text, 17, 2, s) ||
      !ReadNumber(text, 20, 3, ms)) {
    return std::nullopt;
  }
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return sys_days(date) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

// Creates the missing directories of `dir` with kDirectoryMode.
base::Result<void> MakeDirectories(const fs::path& dir) {
  // Grows one element at a time: for "/var/log" it is "/", "/var", then "/var/log", so each parent
  // exists before its child is made.
  fs::path partial;
  for (const fs::path& element : dir) {
    partial /= element;
    struct stat info {};
    if (::stat(partial.c_str(), &info) == 0) continue;
    if (::mkdir(partial.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
      return base::Fail(base::SystemError("mkdir", partial.native(), errno));
    }
    ::chmod(partial.c_str(), kDirectoryMode);  // exact, whatever the umask
  }
  return {};
}

fs::path DirectoryOf(const std::string& filename) {
  fs::path dir = fs::path(filename).parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

}  // namespace

std::int64_t MaxSizeBytes(std::optional<std::int64_t> megabytes) {
  std::int64_t mb = megabytes.value_or(kDefaultMegabytes);
  if (mb == 0) mb = kZeroMegabytes;
  // Clamping first keeps the product within 64 bits: kLimit is 8,796,093,022,207, and a larger
  // setting gives the size for that limit instead of overflowing.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kMegabyte;
  return std::clamp(mb, -kLimit, kLimit) * kMegabyte;
}

std::string RotatedName(std::string_view filename, system_clock::time_point time) {
  const auto [stem, extension] = SplitExtension(filename);
  return fmt::format("{}-{}{}", stem, FormatRotationTime(time), extension);
}

RotatingFile::RotatingFile(RotatingFileOptions options) : options_(std::move(options)) {}

RotatingFile::~RotatingFile() {
  base::MutexLock lock(mutex_);
  fd_.Reset();
  // cleanup_worker_ is stopped and joined as the last member to go.
}

base::Result<void> RotatingFile::Write(std::string_view data) {
  base::MutexLock lock(mutex_);
  const auto length = static_cast<std::int64_t>(data.size());
  // Checked before anything is opened, so a refused write neither creates nor rotates a file. With
  // a negative maximum even empty data is refused, since 0 > -1.
  if (length > options_.max_size_bytes) {
    return base::Fail(
        fmt::format("write length {} exceeds maximum file size {}", length, options_.max_size_bytes));
  }
  // fd_ is empty before the first write and after a failed rotation, so a later write tries the
  // opening again.
  if (!fd_) {
    auto opened = OpenExistingOrNew(data.size());
    // The exchange runs only on failure and returns the previous flag: the first failure of a run
    // is reported, the following ones see true and stay quiet.
    if (!opened && !std::exchange(open_failed_, true)) {
      const std::string report = "Failed to open log file, " + opened.error().Text() + "\n";
      [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, report.data(), report.size());
    }
    if (!opened) return opened;
    open_failed_ = false;
  } else if (size_ + length > options_.max_size_bytes) {
    if (auto rotated = Rotate(); !rotated) return rotated;
  }
  // write may take part of the data, so the rest is offered again. size_ grows by what was
  // written, which keeps it right when a later round fails.
  while (!data.empty()) {
    const ssize_t written = ::write(fd_.Get(), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::SystemError("write", options_.filename, errno));
    }
    size_ += written;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

base::Result<void> RotatingFile::OpenExistingOrNew(std::size_t write_length) {
  RequestCleanup();
  struct stat info {};
  if (::stat(options_.filename.c_str(), &info) != 0) {
    if (errno == ENOENT) return OpenNew();
    return base::Fail(base::SystemError("stat", options_.filename, errno));
  }
  // Stricter than the test in Write: with a maximum of 14, a file of 10 bytes and a first write of
  // 4 rotate here (14 >= 14), while an already open file would take them.
  if (info.st_size + static_cast<std::int64_t>(write_length) >= options_.max_size_bytes) return Rotate();
  fd_.Reset(::open(options_.filename.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd_) return OpenNew();  // unusable as it is: move it aside and start afresh
  size_ = info.st_size;
  return {};
}

base::Result<void> RotatingFile::OpenNew() {
  if (auto made = MakeDirectories(DirectoryOf(options_.filename)); !made) {
    return base::Fail(made.error().Wrap("can't make directories for new logfile"));
  }
  mode_t mode = kNewFileMode;
  struct stat old {};
  const bool existed = ::stat(options_.filename.c_str(), &old) == 0;
  if (existed) {
    mode = old.st_mode & 07777;
    const std::string rotated = RotatedName(options_.filename, options_.clock());
    if (::rename(options_.filename.c_str(), rotated.c_str()) != 0) {
      return base::Fail(base::SystemError("rename", options_.filename, errno).Wrap("can't rename log file"));
    }
  }
  base::UniqueFd fd(::open(options_.filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) {
    return base::Fail(base::SystemError("open", options_.filename, errno).Wrap("can't open new logfile"));
  }
  ::fchmod(fd.Get(), mode);  // exact, whatever the umask
  if (existed && ::fchown(fd.Get(), old.st_uid, old.st_gid) != 0) {
    // Only a privileged process may give the file away; keeping our own ownership is fine.
  }
  fd_ = std::move(fd);
  size_ = 0;
  return {};
}

base::Result<void> RotatingFile::Rotate() {
  // Closed first: after the rename the old descriptor would still write to the moved file, and an
  // empty fd_ is what makes the next write retry if OpenNew fails.
  fd_.Reset();
  auto opened = OpenNew();
  // Requested after the rename, so that the clean-up counts the file just moved aside.
  RequestCleanup();
  return opened;
}

void RotatingFile::RequestCleanup() {
  {
    // Set before the worker starts or is woken, so it finds the request even when the notification
    // comes before its wait. Requests made while one is pending merge into it.
    base::MutexLock lock(cleanup_mutex_);
    cleanup_pending_ = true;
  }
  if (!cleanup_worker_.joinable()) {
    cleanup_worker_ = std::jthread([this](const std::stop_token& stop) { RunCleanups(stop); });
  }
  cleanup_wanted_.notify_one();
}

void RotatingFile::RunCleanups(const std::stop_token& stop) {
  // The stop request wakes the wait; notified under the lock, so that it cannot slip in between the
  // waiter's check and its sleep.
  const std::stop_callback on_stop(stop, [this] {
    // Runs on the thread that requests the stop, or on the worker itself when the stop came before
    // registration; neither may hold cleanup_mutex_ at that point.
    base::MutexLock lock(cleanup_mutex_);
    cleanup_wanted_.notify_all();
  });
  while (true) {
    {
      base::MutexLock lock(cleanup_mutex_);
      lock.Wait(cleanup_wanted_,
                [&]() REQUIRES(cleanup_mutex_) { return cleanup_pending_ || stop.stop_requested(); });
      // A clean-up requested before the stop still runs.
      if (!cleanup_pending_) return;
      // Cleared before the scan, so a rotation during Cleanup causes another pass.
      cleanup_pending_ = false;
    }
    Cleanup();
  }
}

// Runs on the worker without a lock, reading only options_, so writes go on during the scan.
// options_.clock can therefore be called here and in OpenNew at the same time and must allow that.
void RotatingFile::Cleanup() const {
  struct Rotated {
    system_clock::time_point time;
    fs::path path;
  };
  const fs::path dir = DirectoryOf(options_.filename);
  const std::string base_name = fs::path(options_.filename).filename().native();
  const auto [stem, extension] = SplitExtension(base_name);
  const std::string prefix = std::string(stem) + "-";

  std::vector<Rotated> rotated;
  std::error_code error;
  // The error_code overloads end the loop at an unreadable directory; an exception leaving the
  // worker's function would terminate the process.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (it->is_directory(type_error)) continue;
    const std::string name = it->path().filename().native();
    if (name.size() < prefix.size() + extension.size() || !name.starts_with(prefix) ||
        !name.ends_with(extension)) {
      continue;
    }
    const std::string_view time_text =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - extension.size());
    if (auto time = ParseRotationTime(time_text)) rotated.push_back({*time, it->path()});
  }
  std::sort(rotated.begin(), rotated.end(),
            [](const Rotated& a, const Rotated& b) { return a.time > b.time; });

  std::vector<fs::path> doomed;
  // A max_backups of 0 or less switches the count limit off rather than deleting everything.
  const auto keep = static_cast<std::size_t>(std::max(options_.max_backups, 0));
  if (keep > 0 && rotated.size() > keep) {
    for (std::size_t i = keep; i < rotated.size(); ++i) doomed.push_back(rotated[i].path);
    // Files already doomed by count leave the list, so the age check cannot name them twice.
    rotated.resize(keep);
  }
  if (options_.max_age > system_clock::duration::zero()) {
    const system_clock::time_point cutoff = options_.clock() - options_.max_age;
    for (const Rotated& file : rotated) {
      // Strict: a file exactly max_age old stays.
      if (file.time < cutoff) doomed.push_back(file.path);
    }
  }
  for (const fs::path& path : doomed) fs::remove(path, error);
}

}  // namespace platform::logging
