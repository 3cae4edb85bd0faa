#include "platform/chainmonitoring/spool_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/base/file.hpp"
#include "platform/base/system_error.hpp"
#include "platform/base/time_text.hpp"
#include "platform/base/unique_fd.hpp"

namespace platform::chainmonitoring {
namespace {

using base::CreateUniqueFile;
using base::UniqueFd;
using base::WriteAndClose;

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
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
  auto created = CreateUniqueFile(destination + ".tmp");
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
  auto created = CreateUniqueFile(TemporaryDirectory() + "/" + std::string(name));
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
  std::string text = base::FormatRfc3339(time, base::Zone::kLocal);  // 2023-06-20T14:15:29+02:00 or ...Z
  text[10] = ' ';
  text.resize(19);  // drops the zone suffix
  return text;
}

}  // namespace platform::chainmonitoring
