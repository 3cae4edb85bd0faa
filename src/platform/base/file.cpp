#include "platform/base/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/system_error.hpp"

namespace platform::base {

Result<std::size_t> FileSource::Read(std::span<char> buffer) {
  while (true) {
    const ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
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
    if (*n == 0) return contents;
    contents.append(buffer, *n);
  }
}

Result<std::string> ReadFile(const std::string& path) {
  Result<std::unique_ptr<FileSource>> file = OpenFile(path);
  if (!file) return Fail(file.error());
  return ReadAll(**file);
}

}  // namespace platform::base
