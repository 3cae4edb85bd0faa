// Text quoted for error texts and log lines: in double quotes, with backslash escapes for quotes,
// backslashes, control characters (\n, \t, \x00 ...), code points that do not print (\u00a0, \U000f0000)
// and bytes that are no valid UTF-8 (\xff); printable UTF-8 passes through.
//
// Pure functions; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform::base {

void AppendQuoted(std::string& out, std::string_view text);
std::string Quote(std::string_view text);

}  // namespace platform::base
