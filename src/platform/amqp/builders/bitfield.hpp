// Bit fields: up to eight booleans (one bit each) or up to four antivalents (two bits each) packed into
// one unsigned byte, sub-fields in order from the lowest bits.
//
// Pure apart from its lookups; callable from any thread as long as the lookup is.
#pragma once

#include "platform/amqp/builders/conversion.hpp"

namespace platform::amqp::builders {

// Packs the sub-fields of a "booleans" or "antivalents" field into an unsigned byte (AMQP ubyte); unused
// high bits stay 0. A sub-field without a value makes the whole bit field null (the later sub-fields are
// not looked at).
//
// A sub-field value is text or a native value:
//   - text "1", "t", "T", "TRUE", "true", "True" is true, "0", "f", "F", "FALSE", "false", "False" false;
//     other text is read as a signed 8-bit decimal;
//   - an unsigned byte is that number, a boolean is itself.
// In an "antivalents" field a value is a two-bit number at bits 2i and 2i+1: a number's two lowest bits
// (two's complement for negative numbers), true as 1, false as 0. In a "booleans" field true sets bit i
// and false sets nothing; a number must be 0 (false) or 1 (true): any other number has no boolean meaning
// and fails, because a boolean sub-field owns only its one bit and guessing would corrupt its neighbours.
//
// Errors: "only booleans or antivalents can be compressed to a bitfield, not <type>"; "too many fields;
// <type> field with length <n> will not fit in uint8"; "booleans can only contain boolean type fields,
// not <type> type fields" (and the same for antivalents); the lookup's error wrapped "error retrieving
// value for <name>"; a value that does not read, wrapped "error parsing type for '<name>'"; "there
// currently exists no function to parse this type" for a value of another kind.
base::Result<Value> CalculateBitfield(const Field& field, const Lookup& lookup);

}  // namespace platform::amqp::builders
