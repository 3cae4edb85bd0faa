/*
 * Wraps the POSIX file calls so that failures come back as Results naming the operation and path.
 * For reading, ReadFile opens a FileSource and ReadAll drains it through the ByteSource interface.
 * For writing, CreateUniqueFile hands over an open descriptor and its path, which WriteAndClose
 * can then take, ending the descriptor's life.
 */
#include "platform/base/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/base/system_error.hpp"

namespace platform::base {

Result<std::size_t> FileSource::Read(std::span<char> buffer) {
  while (true) {
    const ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // EINTR means a signal arrived before any data was read, so the call is repeated; other errors
    // are final.
    if (errno != EINTR) return Fail(SystemError("read", path_, errno));
  }
}

Result<std::unique_ptr<FileSource>> OpenFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(SystemError("open", path, errno));
  return std::make_unique<FileSource>(std::move(fd), path);
}

Result<std::string> ReadAll(ByteSource& source) {
  std::string contents;
  char buffer[16384];
  while (true) {
    Result<std::size_t> n = source.Read(buffer);
    if (!n) return Fail(n.error());
    // A count of zero marks the end; a read error discards what was gathered so far.
    if (*n == 0) return contents;
    contents.append(buffer, *n);
  }
}

Result<std::string> ReadFile(const std::string& path) {
  Result<std::unique_ptr<FileSource>> file = OpenFile(path);
  if (!file) return Fail(file.error());
  return ReadAll(**file);
}

namespace {

// Writes all of `data`, retrying short writes; the errno value of the failure, 0 on success.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    // Without this exit, a write that makes no progress would repeat forever.
    if (written == 0) return ENOSPC;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

Result<std::pair<UniqueFd, std::string>> CreateUniqueFile(const std::string& prefix) {
  static thread_local std::mt19937 random{std::random_device{}()};
  // Starting at EEXIST lets the loop begin. Only a name collision is retried; any other error ends
  // the loop and is reported.
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::string path = prefix + std::to_string(random());
    // O_EXCL makes open fail if the name exists, so an existing file is not overwritten.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd) return std::pair{std::move(fd), std::move(path)};
    error = errno;
  }
  return Fail(SystemError("open", prefix, error));
}

Result<void> WriteAndClose(UniqueFd fd, const std::string& path, std::string_view data) {
  int error = WriteAll(fd.Get(), data);
  // The descriptor is closed even after a failed write, and the earlier write error takes
  // precedence over the close error.
  const int close_error = fd.Close();
  if (error == 0) error = close_error;
  if (error != 0) return Fail(SystemError("write", path, error));
  return {};
}

}  // namespace platform::base
