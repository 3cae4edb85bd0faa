// Typed payload conversion: turns the values named by an enumeration file into the positional list of
// typed AMQP values that becomes the "measurements" or "counters" entry of a message body. Each top-level
// field yields one element, in file order: the value converted to the field's AMQP type, an enumeration
// number, a bit field packed into one unsigned byte (bitfield.hpp), or null when the value is not known.
// The receiver ashore knows the fields by position and type alone, so these rules fix the wire form.
//
// Values usually arrive as text; values of a native kind are accepted too. Values passed on without a
// conversion (decimal types, text for a type without a text parser) are not errors but are logged at
// error level each time.
//
// Pure functions apart from their log lines; callable from any thread as long as the lookup is.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/amqp/builders/value_text.hpp"
#include "platform/amqp/enumeration_files/enumeration.hpp"
#include "platform/amqp/value/value.hpp"
#include "platform/base/error.hpp"

namespace platform::amqp::builders {

using enumeration_files::EnumerationV1;
using enumeration_files::Field;

// Looks a value up by field name: the value, no value (the name is unknown; a null Value counts as no value
// too), or an error.
using Lookup = std::function<base::Result<std::optional<Value>>(std::string_view name)>;

// One element per top-level field of `enumeration`, in order; the first error ends the whole list:
//   - an AMQP type (HasPrimitiveType): HandlePrimitiveType, errors wrapped "error handling primitive type";
//   - "enum": HandleEnum, errors wrapped "error handling enum type";
//   - "booleans", "antivalents": CalculateBitfield, errors wrapped "error during value conversion of <type>
//     field";
//   - anything else fails with "unsupported field type <type>".
base::Result<List> MakeEnumerationList(const EnumerationV1& enumeration, const Lookup& lookup);

// The field's value converted by VerifyType; null when it is not known. Errors: the lookup's, wrapped
// "error retrieving measurement '<name>'"; VerifyType's, wrapped "error parsing type for '<name>'".
base::Result<Value> HandlePrimitiveType(const Field& field, const Lookup& lookup);

// An enumeration number: an unsigned byte as it is, text read as an unsigned decimal of at most 8 bits and
// returned as an unsigned 64-bit integer; null when not known. Errors: the lookup's, wrapped "error
// retrieving measurement '<name>'"; a parse error, wrapped "error parsing type for '<name>'"; "there
// currently exists no function to parse this type" for any other kind.
base::Result<Value> HandleEnum(const Field& field, const Lookup& lookup);

// AssertPrimitiveType, and when that fails (logged at debug level) ParseStringWithAmqpType for text; any
// other kind fails with "there currently exists no function to parse this type".
base::Result<Value> VerifyType(const Field& field, const Value& value);

// The value if it already has the native kind of the field's AMQP type (AssertOrErr); null for type
// "null"; the value unchanged for the decimal types (logged at error level, they have no native kind);
// "field '<name>' has an unknown AMQP type: <type>" for a type that is not an AMQP type name.
base::Result<Value> AssertPrimitiveType(const Field& field, const Value& value);

// Text read as the field's AMQP type: the integer types as signed or unsigned decimals of their width
// ("failed to parse string '<text>' as int8" ... "as uint64"), "float" and "double" as floating-point text
// ("... as float32", "... as float64"). The other AMQP types keep the text, logged at error level; a type
// that is not an AMQP type name fails with "field '<name>' has an unknown AMQP type: <type>".
base::Result<Value> ParseStringWithAmqpType(const Field& field, std::string_view text);

// The assertion error of AssertOrErr: names the field, its AMQP type, the value and the expected kind.
base::Error AssertionError(const Field& field, const Value& value, std::string_view expected_kind);

// The native kind that AssertOrErr<T> expects, by the names of KindName (value_text.hpp).
template <class T>
std::string_view NativeKindName() {
  return KindName(Value(T{}));
}

// Null for a null value; the value if it holds a T; otherwise an assertion error.
template <class T>
base::Result<Value> AssertOrErr(const Field& field, const Value& value) {
  if (value.IsNull() || value.Is<T>()) return value;
  return base::Fail(AssertionError(field, value, NativeKindName<T>()));
}

}  // namespace platform::amqp::builders
