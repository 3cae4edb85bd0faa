// The two line forms of log entries.
//
// Text form (standard output and standard error), key=value pairs separated by spaces:
//   time="2023-06-20T14:15:29+02:00" level=warning msg="Cannot load configuration" error="open /x: ..."
// JSON form (log files), one object per line with its members sorted by name:
//   {"@timestamp":"2023-06-20T14:15:29+02:00","error":"x \u003c y","level":"warning","message":"Cannot"}
//
// Both take the time in the process's local zone (RFC 3339, whole seconds, "Z" for a zero offset). A
// field whose key clashes with one of the fixed keys of the form is renamed "fields.<key>"; of several
// fields with the same key the last one wins. Every line ends with a line break.
//
// Pure functions; callable from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/logging/log.hpp"

namespace platform::logging {

std::string FormatTextLine(std::chrono::system_clock::time_point time, Level level, std::string_view message,
                           const Fields& fields);

std::string FormatJsonLine(std::chrono::system_clock::time_point time, Level level, std::string_view message,
                           const Fields& fields);

// Appends one value of the text form: bare when it holds only ASCII letters, digits and the characters
// - . _ / @ ^ + (the empty value included), otherwise double-quoted with Go's escapes (\" \\ \n \t \r \a
// \b \f \v, \x.. for other control characters and for bytes that are not valid UTF-8, \u.... for
// non-printable code points; printable UTF-8 is kept as it is).
void AppendTextValue(std::string& out, std::string_view value);

}  // namespace platform::logging
