// Files with the operating system's error texts ("open /x: no such file or directory"): a file opened as a
// ByteSource, whole-file reading, and the steps of writing a file whole before it is moved into place.
//
// Callable from any thread; one FileSource is read by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/byte_source.hpp"
#include "platform/base/error.hpp"
#include "platform/base/unique_fd.hpp"

namespace platform::base {

// A file open for reading; closes it when destroyed.
class FileSource final : public ByteSource {
 public:
  FileSource(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  // Errors: "read <path>: <reason>".
  Result<std::size_t> Read(std::span<char> buffer) override;

 private:
  UniqueFd fd_;
  std::string path_;
};

// Opens the file at `path` read-only. An empty path fails like a missing file.
Result<std::unique_ptr<FileSource>> OpenFile(const std::string& path);

// Everything `source` delivers up to its end; its read error otherwise.
Result<std::string> ReadAll(ByteSource& source);

// The whole contents of the file at `path`.
Result<std::string> ReadFile(const std::string& path);

// Creates a new file named `prefix` followed by random digits, readable and writable by the owner only:
// the open file and its path. Errors: "open <prefix>: <reason>".
Result<std::pair<UniqueFd, std::string>> CreateUniqueFile(const std::string& prefix);

// Writes all of `data` to `fd` (retrying short writes) and closes it; "write <path>: <reason>" when either
// fails (a full disk).
Result<void> WriteAndClose(UniqueFd fd, const std::string& path, std::string_view data);

}  // namespace platform::base
