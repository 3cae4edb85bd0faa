// Spool files: written in full to a temporary file, then moved into the agent's spool directory, so the
// monitoring agent never reads a half-written file.
//
// Pure functions over the file system; callable from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace platform::chainmonitoring {

// Writes `contents` to a new file in the temporary directory ($TMPDIR, else /tmp) named `name` followed by
// random digits, readable and writable by the owner only, and returns its path. Errors: `create_error`
// when the file cannot be created; "write <path>: <reason>" when it cannot be written whole (a full disk),
// in which case the file is removed.
base::Result<std::string> WriteTemporaryFile(std::string_view name, std::string_view contents,
                                             std::string_view create_error);

// Renames `source` to `destination` (one step within a file system). Where that fails, for instance
// across file systems, reads `source`, removes it, and replaces the regular file `destination` in one step
// through a temporary file beside it, keeping its permission bits (a new one gets 0666 less the umask); a
// destination that is not a regular file (a pipe, a device) is written into. The previous destination
// stays whole whenever the new contents cannot be written whole. Errors: the operating system's, as
// "<operation> <path>: <reason>" (open, read, stat, chmod, write, rename).
base::Result<void> MoveOrCopyFile(const std::string& source, const std::string& destination);

// "YYYY-MM-DD hh:mm:ss" in the local zone: the time of a stats line.
std::string GetChainMonitoringTimestamp(std::chrono::system_clock::time_point time);

}  // namespace platform::chainmonitoring
