// Whole-file reading with the operating system's error texts ("open /x: no such file or directory").
//
// Callable from any thread.
#pragma once

#include <string>

#include "platform/base/error.hpp"

namespace platform::base {

// The whole contents of the file at `path`. An empty path fails like a missing file.
Result<std::string> ReadFile(const std::string& path);

}  // namespace platform::base
