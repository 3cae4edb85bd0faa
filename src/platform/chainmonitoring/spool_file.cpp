#include "platform/chainmonitoring/spool_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/base/system_error.hpp"
#include "platform/base/time_text.hpp"

namespace platform::chainmonitoring {
namespace {

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Writes all of `data`, retrying short writes; false on an error.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

base::Result<std::string> WriteTemporaryFile(std::string_view name, std::string_view contents,
                                             std::string_view create_error) {
  static thread_local std::mt19937 random{std::random_device{}()};
  const std::string directory = TemporaryDirectory();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = directory + "/" + std::string(name) + std::to_string(random());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    (void)WriteAll(fd, contents);
    ::close(fd);
    return path;
  }
  return base::Fail(std::string(create_error));
}

base::Result<void> moveOrCopyFile(const std::string& source, const std::string& destination) {
  if (::rename(source.c_str(), destination.c_str()) == 0) return {};

  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::Fail(base::SystemError("open", source, errno));
  const int out = ::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    const int open_errno = errno;
    ::close(in);
    return base::Fail(base::SystemError("open", destination, open_errno));
  }
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
  }
  ::close(in);
  ::close(out);
  // The copy is in place; the temporary file would otherwise pile up, one per flush.
  ::unlink(source.c_str());
  return {};
}

std::string getChainMonitoringTimestamp(std::chrono::system_clock::time_point time) {
  std::string text = base::FormatRFC3339(time, base::Zone::kLocal);  // 2023-06-20T14:15:29+02:00 or ...Z
  text[10] = ' ';
  text.resize(19);  // drops the zone suffix
  return text;
}

}  // namespace platform::chainmonitoring
