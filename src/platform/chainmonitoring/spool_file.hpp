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
// when the file cannot be created. A failed write is not reported: the partly written file is published
// all the same, as the next flush replaces it anyway.
base::Result<std::string> WriteTemporaryFile(std::string_view name, std::string_view contents,
                                             std::string_view create_error);

// Renames `source` to `destination` (one step within a file system). Where that fails, for instance
// across file systems, copies the contents into `destination` (created with mode 0666 less the umask, or
// truncated keeping its mode) and then removes `source`. Errors: the operating system's, from opening
// either file.
base::Result<void> moveOrCopyFile(const std::string& source, const std::string& destination);

// "YYYY-MM-DD hh:mm:ss" in the local zone: the time of a stats line.
std::string getChainMonitoringTimestamp(std::chrono::system_clock::time_point time);

}  // namespace platform::chainmonitoring
