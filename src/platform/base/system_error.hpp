// Errors of the operating system in the service's text form: "open /etc/x.yml: no such file or directory".
//
// Callable from any thread.
#pragma once

#include <string_view>

#include "platform/base/error.hpp"

namespace platform::base {

// "<operation> <path>: <reason>", the reason being the system's text for `errno_value` with its first
// letter in lower case.
Error SystemError(std::string_view operation, std::string_view path, int errno_value);

// The system's text for `errno_value`, first letter in lower case: "no such file or directory".
std::string ErrnoText(int errno_value);

}  // namespace platform::base
