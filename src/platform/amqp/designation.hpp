// The "designation" application property: the rolling-stock number as an AMQP ushort.
//
// A pure function; callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::amqp {

// The rolling-stock number read as an unsigned decimal number: text that is not a plain run of ASCII
// digits (empty, signed, spaced, anything else) gives 0, a number above 65535 gives 65535.
std::uint16_t Designation(std::string_view rolling_stock_number);

}  // namespace platform::amqp
