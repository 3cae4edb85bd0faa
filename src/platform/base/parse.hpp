// Parsers for the value forms of configuration text, environment variables and the Diagbox's lines.
//
// They accept exactly the forms the service's users write, the same forms as the platform's other
// services: integers with base prefixes, the twelve boolean spellings, decimal and hexadecimal floats with
// their NaN and infinity spellings. Errors read `parsing "<text>": invalid syntax` or
// `parsing "<text>": value out of range`, with the text quoted by Quote.
//
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace platform::base {

// A signed 64-bit integer: optional sign, then decimal, "0x"/"0X" hexadecimal, "0o"/"0O" or a leading "0"
// octal, "0b"/"0B" binary. "_" may stand between two digits and between a base prefix and a digit
// ("1_000", "0x_ff"). The empty text is invalid syntax.
Result<std::int64_t> ParseInt(std::string_view text);

// A signed 64-bit integer in plain decimal only: an optional sign, then one or more digits 0-9; no base
// prefix, no "_". The Diagbox's numbers (times in milliseconds, sequence numbers) take this form. The
// errors are those of ParseInt.
Result<std::int64_t> ParseDecimalInt(std::string_view text);

// An unsigned 64-bit integer in the same forms as ParseInt, without a sign.
Result<std::uint64_t> ParseUint(std::string_view text);

// "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false", "False".
Result<bool> ParseBool(std::string_view text);

// A float correctly rounded to the nearest 32-bit (64-bit) value. Forms: an optional sign, then a decimal
// mantissa with an optional exponent ("1", "-.5", "1.5e-3"), or a "0x" hexadecimal mantissa with a
// mandatory binary exponent ("0x1.8p3"); "_" as in ParseInt. Also "inf" and "infinity" with an optional
// sign and "nan" without one, in any letter case. A finite value beyond the type's range is out of range;
// one too small for the type becomes zero (or the nearest subnormal) without an error.
Result<float> ParseFloat32(std::string_view text);
Result<double> ParseFloat64(std::string_view text);

}  // namespace platform::base
