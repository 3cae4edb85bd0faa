#include "platform/chainmonitoring/spool_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/base/system_error.hpp"
#include "platform/base/time_text.hpp"
#include "platform/base/unique_fd.hpp"

namespace platform::chainmonitoring {
namespace {

using base::UniqueFd;

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Writes all of `data`, retrying short writes; the errno value of the failure, 0 on success.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Creates a new file `prefix` followed by random digits, owner-only; the open file and its path.
base::Result<std::pair<UniqueFd, std::string>> CreateUnique(const std::string& prefix) {
  static thread_local std::mt19937 random{std::random_device{}()};
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::string path = prefix + std::to_string(random());
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd) return std::pair{std::move(fd), std::move(path)};
    error = errno;
  }
  return base::Fail(base::SystemError("open", prefix, error));
}

// Writes `data` to `fd` and closes it; a failure of either is reported as "write <path>: <reason>".
base::Result<void> WriteAndClose(UniqueFd fd, const std::string& path, std::string_view data) {
  int error = WriteAll(fd.Get(), data);
  const int close_error = fd.Close();
  if (error == 0) error = close_error;
  if (error != 0) return base::Fail(base::SystemError("write", path, error));
  return {};
}

// Reads the whole of `path`.
base::Result<std::string> ReadAll(const std::string& path) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return base::Fail(base::SystemError("open", path, errno));
  std::string contents;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(in.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::SystemError("read", path, errno));
    if (n == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
}

// Replaces the regular file (or creates) `destination` with `contents` in one step: a temporary file
// beside it, renamed over it once written whole. The previous file stays when that cannot be done. The
// new file keeps the previous file's permission bits, or 0666 less the umask.
base::Result<void> ReplaceFile(const std::string& destination, std::string_view contents,
                               const struct stat* previous) {
  auto created = CreateUnique(destination + ".tmp");
  if (!created) return base::Fail(created.error());
  auto& [fd, path] = *created;
  mode_t mode = 0;
  if (previous != nullptr) {
    mode = previous->st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  base::Result<void> written = ::fchmod(fd.Get(), mode) == 0
                                   ? WriteAndClose(std::move(fd), path, contents)
                                   : base::Fail(base::SystemError("chmod", path, errno));
  if (written && ::rename(path.c_str(), destination.c_str()) != 0) {
    written = base::Fail(base::SystemError("rename", destination, errno));
  }
  if (!written) ::unlink(path.c_str());
  return written;
}

}  // namespace

base::Result<std::string> WriteTemporaryFile(std::string_view name, std::string_view contents,
                                             std::string_view create_error) {
  auto created = CreateUnique(TemporaryDirectory() + "/" + std::string(name));
  if (!created) return base::Fail(std::string(create_error));
  auto& [fd, path] = *created;
  if (auto written = WriteAndClose(std::move(fd), path, contents); !written) {
    ::unlink(path.c_str());
    return base::Fail(written.error());
  }
  return std::move(path);
}

base::Result<void> MoveOrCopyFile(const std::string& source, const std::string& destination) {
  if (::rename(source.c_str(), destination.c_str()) == 0) return {};

  base::Result<std::string> contents = ReadAll(source);
  // The temporary file would otherwise pile up, one per flush; the next flush writes a new one.
  ::unlink(source.c_str());
  if (!contents) return base::Fail(contents.error());

  struct stat status {};
  if (::stat(destination.c_str(), &status) != 0) {
    if (errno != ENOENT) return base::Fail(base::SystemError("stat", destination, errno));
    return ReplaceFile(destination, *contents, nullptr);
  }
  if (S_ISREG(status.st_mode)) return ReplaceFile(destination, *contents, &status);
  // Something else than a file (a pipe, a device) is written into, never replaced.
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CLOEXEC));
  if (!out) return base::Fail(base::SystemError("open", destination, errno));
  return WriteAndClose(std::move(out), destination, *contents);
}

std::string GetChainMonitoringTimestamp(std::chrono::system_clock::time_point time) {
  std::string text = base::FormatRFC3339(time, base::Zone::kLocal);  // 2023-06-20T14:15:29+02:00 or ...Z
  text[10] = ' ';
  text.resize(19);  // drops the zone suffix
  return text;
}

}  // namespace platform::chainmonitoring
