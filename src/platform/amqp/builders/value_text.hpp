// The default text form of an AMQP value for log lines and error texts: numbers in decimal, booleans as
// true and false, text as it is, binary as its byte values "[1 2 3]", a UUID in its 8-4-4-4-12 hex form,
// lists as "[a b]", maps as "map[k:v k2:v2]" in insertion order, and null as "<nil>".
//
// Pure functions; callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/amqp/value/value.hpp"

namespace platform::amqp::builders {

std::string ValueText(const Value& value);

// The name of the value's native kind: "null", "bool", "uint8" ... "uint64", "int8" ... "int64", "float32",
// "float64", "string", "symbol", "binary", "uuid", "list" or "map".
std::string_view KindName(const Value& value);

}  // namespace platform::amqp::builders
