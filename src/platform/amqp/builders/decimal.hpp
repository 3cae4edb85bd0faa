// Base-10 integers as payload values arrive in text: digits only, no base prefix, no digit separators, no
// spaces; a signed number may begin with "+" or "-", an unsigned one with no sign at all. A number outside
// the range of the requested width fails. Errors read `parsing "<text>": invalid syntax` or
// `parsing "<text>": value out of range`, as the platform's other parsers write them.
//
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/error.hpp"

namespace platform::amqp::builders {

// A signed integer of `bits` bits (8, 16, 32 or 64).
base::Result<std::int64_t> ParseSignedDecimal(std::string_view text, int bits);

// An unsigned integer of `bits` bits (8, 16, 32 or 64).
base::Result<std::uint64_t> ParseUnsignedDecimal(std::string_view text, int bits);

}  // namespace platform::amqp::builders
