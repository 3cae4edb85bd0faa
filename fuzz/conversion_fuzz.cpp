// The typed payload conversion: a one-field enumeration whose field type the first byte chooses (the AMQP
// types, "enum", the two bit fields and names that are none of them), and a value the second byte chooses
// (text from the rest of the input, no value, a failing lookup, or a native value of any kind made from the
// rest). For bit fields the second byte chooses the number of sub-fields and whether one of them has the
// wrong type, and the rest gives their values separated by ",".
//
// Properties, against a reference written from the documented rules: the same element or the same error
// text; an integer read from text is exactly the decimal number and of the type's own width (a value out
// of range fails, never wraps) and prints back to the same text; a float reads back from its printed form;
// a bit field is the documented byte, whose set bits fit the width of its sub-fields.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_logging.hpp"
#include "fuzz_targets.hpp"
#include "platform/amqp/builders/conversion.hpp"
#include "platform/amqp/builders/value_text.hpp"
#include "reference.hpp"

namespace qel::fuzz {
namespace {

namespace amqp = platform::amqp;
namespace builders = platform::amqp::builders;
using amqp::Value;
using platform::base::Result;

constexpr std::array<std::string_view, 31> kTypes = {
    "null",       "boolean",    "ubyte",     "ushort", "uint",     "ulong",       "byte",
    "short",      "int",        "long",      "float",  "double",   "decimal32",   "decimal64",
    "decimal128", "char",       "timestamp", "uuid",   "binary",   "string",      "symbol",
    "list",       "map",        "array",     "enum",   "booleans", "antivalents", "boolean ",
    "Int",        "antivalent", ""};

constexpr std::string_view kNoParser = "there currently exists no function to parse this type";

// The native kind an AMQP type takes as it is, as a value of that kind; null for "null", the decimal
// types and names that are no AMQP type.
Value NativeOf(std::string_view type) {
  if (type == "boolean") return false;
  if (type == "ubyte") return std::uint8_t{};
  if (type == "ushort") return std::uint16_t{};
  if (type == "uint") return std::uint32_t{};
  if (type == "ulong" || type == "timestamp") return std::uint64_t{};
  if (type == "byte") return std::int8_t{};
  if (type == "short") return std::int16_t{};
  if (type == "int" || type == "char") return std::int32_t{};
  if (type == "long") return std::int64_t{};
  if (type == "float") return 0.0F;
  if (type == "double") return 0.0;
  if (type == "uuid") return amqp::Uuid{};
  if (type == "binary") return amqp::Binary{};
  if (type == "string" || type == "symbol") return std::string();
  if (type == "list" || type == "array") return amqp::List{};
  if (type == "map") return amqp::Map{};
  return Value();
}

bool IsAmqpType(std::string_view type) {
  return std::ranges::find(platform::amqp::enumeration_files::kAmqp10PrimitiveTypes, type) !=
         platform::amqp::enumeration_files::kAmqp10PrimitiveTypes.end();
}

struct IntegerType {
  std::string_view type;
  std::string_view kind;
  bool is_signed;
  int bits;
};
constexpr IntegerType kIntegers[] = {{"byte", "int8", true, 8},     {"short", "int16", true, 16},
                                     {"int", "int32", true, 32},    {"long", "int64", true, 64},
                                     {"ubyte", "uint8", false, 8},  {"ushort", "uint16", false, 16},
                                     {"uint", "uint32", false, 32}, {"ulong", "uint64", false, 64}};

// A plain unsigned decimal below 2^bits, read digit by digit.
std::optional<std::uint64_t> ReferenceUnsignedDecimal(std::string_view text, int bits) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const std::uint64_t max =
      bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Value MakeInteger(const IntegerType& integer, std::int64_t signed_value, std::uint64_t unsigned_value) {
  switch (integer.bits) {
    case 8:
      return integer.is_signed ? Value(static_cast<std::int8_t>(signed_value))
                               : Value(static_cast<std::uint8_t>(unsigned_value));
    case 16:
      return integer.is_signed ? Value(static_cast<std::int16_t>(signed_value))
                               : Value(static_cast<std::uint16_t>(unsigned_value));
    case 32:
      return integer.is_signed ? Value(static_cast<std::int32_t>(signed_value))
                               : Value(static_cast<std::uint32_t>(unsigned_value));
    default:
      return integer.is_signed ? Value(signed_value) : Value(unsigned_value);
  }
}

// The documented outcome for `text` as an integer type: the value, or the error text.
Result<Value> ReferenceInteger(const IntegerType& integer, std::string_view text) {
  const auto failure = [&] {
    return platform::base::Fail("failed to parse string '" + std::string(text) + "' as " +
                                std::string(integer.kind));
  };
  if (!integer.is_signed) {
    const std::optional<std::uint64_t> value = ReferenceUnsignedDecimal(text, integer.bits);
    if (!value) return failure();
    return MakeInteger(integer, 0, *value);
  }
  const std::optional<std::int64_t> value = ReferenceDecimal(text);
  if (!value) return failure();
  if (integer.bits < 64) {
    const std::int64_t limit = std::int64_t{1} << (integer.bits - 1);
    if (*value < -limit || *value >= limit) return failure();
  }
  return MakeInteger(integer, *value, 0);
}

// A native value of the kind `selector` chooses, its contents from `bytes`.
Value NativeValue(std::uint8_t selector, std::string_view bytes) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, bytes.data(), std::min(bytes.size(), sizeof bits));
  switch (selector % 17) {
    case 0:
      return (bits & 1) != 0;
    case 1:
      return static_cast<std::uint8_t>(bits);
    case 2:
      return static_cast<std::uint16_t>(bits);
    case 3:
      return static_cast<std::uint32_t>(bits);
    case 4:
      return bits;
    case 5:
      return static_cast<std::int8_t>(bits);
    case 6:
      return static_cast<std::int16_t>(bits);
    case 7:
      return static_cast<std::int32_t>(bits);
    case 8:
      return static_cast<std::int64_t>(bits);
    case 9:
      return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    case 10:
      return std::bit_cast<double>(bits);
    case 11:
      return std::string(bytes);
    case 12:
      return amqp::Symbol{std::string(bytes)};
    case 13:
      return amqp::Binary{std::string(bytes)};
    case 14:
      return amqp::Uuid{};
    case 15:
      return amqp::List{Value(std::string(bytes))};
    default:
      return amqp::Map{{std::string(bytes), Value()}};
  }
}

// What the lookup gives for a name: a value, no value, or a failure.
struct Looked {
  enum class Kind { kValue, kAbsent, kFailure } kind = Kind::kAbsent;
  Value value;
};

builders::Lookup LookupOf(const std::vector<std::pair<std::string, Looked>>& values) {
  return [&values](std::string_view name) -> Result<std::optional<Value>> {
    for (const auto& [key, looked] : values) {
      if (key != name) continue;
      if (looked.kind == Looked::Kind::kFailure) return platform::base::Fail("lookup failed");
      if (looked.kind == Looked::Kind::kAbsent) return std::nullopt;
      return looked.value;
    }
    return std::nullopt;
  };
}

// Bitwise equality, so that NaNs compare equal to themselves.
bool SameValue(const Value& a, const Value& b) {
  if (const float* x = a.Get<float>()) {
    const float* y = b.Get<float>();
    return y != nullptr && std::bit_cast<std::uint32_t>(*x) == std::bit_cast<std::uint32_t>(*y);
  }
  if (const double* x = a.Get<double>()) {
    const double* y = b.Get<double>();
    return y != nullptr && std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*y);
  }
  return a == b;
}

// The documented outcome of one field: an element, or an error text (in full, or only its beginning where
// the rest is a number parser's own text).
struct Expected {
  std::optional<Value> value;
  std::string error;
  bool error_is_prefix = false;
  bool float_text = false;  // text for "float" or "double": checked by reading back
};

Expected Failure(std::string text, bool prefix = false) {
  Expected expected;
  expected.error = std::move(text);
  expected.error_is_prefix = prefix;
  return expected;
}

Expected Element(Value value) {
  Expected expected;
  expected.value = std::move(value);
  return expected;
}

Expected ReferenceElement(const builders::Field& field, const Looked& looked) {
  const bool is_enum = field.type == "enum";
  const std::string wrapper = is_enum ? "error handling enum type: " : "error handling primitive type: ";
  if (looked.kind == Looked::Kind::kFailure) {
    return Failure(wrapper + "error retrieving measurement '" + field.name + "': lookup failed");
  }
  if (looked.kind == Looked::Kind::kAbsent || looked.value.IsNull()) return Element(Value());
  const Value& value = looked.value;
  const std::string parse_context = wrapper + "error parsing type for '" + field.name + "': ";
  const std::string* text = value.Get<std::string>();
  if (is_enum) {
    if (value.Is<std::uint8_t>()) return Element(value);
    if (text == nullptr) return Failure(wrapper + std::string(kNoParser));
    const std::optional<std::uint64_t> number = ReferenceUnsignedDecimal(*text, 8);
    if (!number) return Failure(parse_context + "parsing \"", true);
    return Element(Value(*number));
  }
  if (field.type == "null") return Element(Value());
  if (field.type.starts_with("decimal")) return Element(value);
  const Value native = NativeOf(field.type);
  if (value.Data().index() == native.Data().index()) return Element(value);
  if (text == nullptr) return Failure(parse_context + std::string(kNoParser));
  for (const IntegerType& integer : kIntegers) {
    if (integer.type != field.type) continue;
    Result<Value> number = ReferenceInteger(integer, *text);
    if (!number) return Failure(parse_context + number.error().Text());
    return Element(*number);
  }
  if (field.type == "float" || field.type == "double") {
    Expected expected;
    expected.float_text = true;
    return expected;
  }
  return Element(value);  // the other AMQP types keep their text
}

// The documented byte of a bit field whose sub-fields have the looked-up values `looked`.
Expected ReferenceBitfield(const builders::Field& field,
                           const std::vector<std::pair<std::string, Looked>>& looked) {
  const bool booleans = field.type == "booleans";
  const std::string wrapper = "error during value conversion of " + field.type + " field: ";
  const std::size_t capacity = booleans ? 8 : 4;
  const unsigned width = booleans ? 1 : 2;
  const std::string_view sub_type = booleans ? "boolean" : "antivalent";
  if (field.fields.size() > capacity) {
    return Failure(wrapper + "too many fields; " + field.type + " field with length " +
                   std::to_string(field.fields.size()) + " will not fit in uint8");
  }
  unsigned byte = 0;
  for (std::size_t i = 0; i < field.fields.size(); ++i) {
    const builders::Field& sub_field = field.fields[i];
    if (sub_field.type != sub_type) {
      return Failure(wrapper + field.type + " can only contain " + std::string(sub_type) +
                     " type fields, not " + sub_field.type + " type fields");
    }
    const Looked& sub = looked[i].second;
    if (sub.kind == Looked::Kind::kFailure) {
      return Failure(wrapper + "error retrieving value for " + sub_field.name + ": lookup failed");
    }
    if (sub.kind == Looked::Kind::kAbsent || sub.value.IsNull()) return Element(Value());
    std::optional<bool> flag;
    std::int64_t number = 0;
    if (const std::string* text = sub.value.Get<std::string>()) {
      static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
      static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
      if (std::ranges::find(kTrue, *text) != std::end(kTrue)) {
        flag = true;
      } else if (std::ranges::find(kFalse, *text) != std::end(kFalse)) {
        flag = false;
      } else {
        const std::optional<std::int64_t> parsed = ReferenceDecimal(*text);
        if (!parsed || *parsed < -128 || *parsed > 127) {
          return Failure(wrapper + "error parsing type for '" + sub_field.name + "': parsing \"", true);
        }
        number = *parsed;
      }
    } else if (const std::uint8_t* small = sub.value.Get<std::uint8_t>()) {
      number = *small;
    } else if (const bool* native_flag = sub.value.Get<bool>()) {
      flag = *native_flag;
    } else {
      return Failure(wrapper + std::string(kNoParser));
    }
    unsigned bits = 0;
    if (flag) {
      bits = *flag ? 1 : 0;
    } else if (width == 2) {
      bits = static_cast<unsigned>(static_cast<std::uint64_t>(number) & 3);
    } else if (number == 0 || number == 1) {
      bits = static_cast<unsigned>(number);
    } else {
      return Failure(wrapper + "error parsing type for '" + sub_field.name + "': value " +
                     std::to_string(number) + " is not a boolean (0 or 1)");
    }
    byte |= bits << (width * i);
  }
  return Element(Value(static_cast<std::uint8_t>(byte)));
}

// A sub-field value from its text: "\x01" alone is no value, "\x02" and "\x03" followed by a byte are a
// native unsigned byte or boolean, "\x04" a failing lookup, "\x05" a native value of another kind; anything
// else is the text.
Looked SubValue(std::string_view text) {
  if (text == "\x01") return {};
  if (text == "\x04") return {Looked::Kind::kFailure, Value()};
  if (text.size() == 2 && text[0] == '\x02')
    return {Looked::Kind::kValue, static_cast<std::uint8_t>(text[1])};
  if (text.size() == 2 && text[0] == '\x03') return {Looked::Kind::kValue, (text[1] & 1) != 0};
  if (text.size() == 2 && text[0] == '\x05')
    return {Looked::Kind::kValue, static_cast<std::int16_t>(text[1])};
  return {Looked::Kind::kValue, std::string(text)};
}

void CheckOutcome(const Result<amqp::List>& list, const Expected& expected, const std::string& trace) {
  if (!expected.value && !expected.float_text) {
    QEL_FUZZ_CHECK(!list, trace + " gave " + (list ? builders::ValueText(Value(*list)) : ""));
    const std::string& text = list.error().Text();
    QEL_FUZZ_CHECK(expected.error_is_prefix ? text.starts_with(expected.error) : text == expected.error,
                   trace + " failed with " + text + ", expected " + expected.error);
    return;
  }
  if (expected.float_text) return;
  QEL_FUZZ_CHECK(list.has_value(), trace + " failed with " + list.error().Text());
  QEL_FUZZ_CHECK(list->size() == 1 && SameValue((*list)[0], *expected.value),
                 trace + " gave " + builders::ValueText(Value(*list)) + ", expected " +
                     builders::ValueText(*expected.value));
}

// An accepted number read from text: of the type's own kind, printed as a number that reads back to it.
void CheckNumberReadsBack(const builders::Field& field, const Value& element, const std::string& trace) {
  if (element.IsNull() || element.Is<std::string>()) return;
  QEL_FUZZ_CHECK(element.Data().index() == NativeOf(field.type).Data().index(), trace);
  const std::string printed = builders::ValueText(element);
  if (const float* f = element.Get<float>(); f != nullptr && !std::isfinite(*f)) return;
  if (const double* d = element.Get<double>(); d != nullptr && !std::isfinite(*d)) return;
  const Result<Value> again = builders::ParseStringWithAmqpType(field, printed);
  QEL_FUZZ_CHECK(again && SameValue(*again, element), trace + " printed as " + printed);
}

}  // namespace

void FuzzConversion(std::string_view data) {
  QuietLogging();
  const std::string_view type = kTypes[TakeByte(data) % kTypes.size()];
  const std::uint8_t shape = TakeByte(data);

  builders::EnumerationV1 enumeration;
  builders::Field& field = enumeration.fields.emplace_back();
  field.name = "n";
  field.type = std::string(type);
  std::vector<std::pair<std::string, Looked>> values;
  Expected expected;

  if (type == "booleans" || type == "antivalents") {
    const std::size_t count = shape % 10;
    const std::vector<std::string_view> texts = SplitFields(data, ',');
    for (std::size_t i = 0; i < count; ++i) {
      builders::Field& sub_field = field.fields.emplace_back();
      sub_field.name = "s" + std::to_string(i);
      sub_field.type = type == "booleans" ? "boolean" : "antivalent";
      values.emplace_back(sub_field.name, SubValue(i < texts.size() ? texts[i] : std::string_view("1")));
    }
    // Now and then a sub-field of the other kind.
    if (count > 0 && shape / 10 % 8 == 0) {
      field.fields[shape / 80 % count].type = type == "booleans" ? "antivalent" : "boolean";
    }
    expected = ReferenceBitfield(field, values);
  } else {
    Looked looked;
    switch (shape % 8) {
      case 0:
        looked = {Looked::Kind::kAbsent, Value()};
        break;
      case 1:
        looked = {Looked::Kind::kFailure, Value()};
        break;
      case 2:
        looked = {Looked::Kind::kValue, NativeValue(shape / 8, data)};
        break;
      case 3:
        looked = {Looked::Kind::kValue, Value()};
        break;
      default:
        looked = {Looked::Kind::kValue, std::string(data)};
        break;
    }
    values.emplace_back(field.name, looked);
    if (IsAmqpType(type) || type == "enum") {
      expected = ReferenceElement(field, looked);
    } else {
      expected = Failure("unsupported field type " + std::string(type));
    }
  }

  const std::string trace = Printable(type) + " " + std::to_string(shape) + " " + Printable(data);
  const Result<amqp::List> list = builders::MakeEnumerationList(enumeration, LookupOf(values));
  CheckOutcome(list, expected, trace);
  if (!list) {
    if (expected.float_text) {
      const std::string kind = type == "float" ? "float32" : "float64";
      QEL_FUZZ_CHECK(list.error().Text() ==
                         "error handling primitive type: error parsing type for 'n': failed to "
                         "parse string '" +
                             std::string(data) + "' as " + kind,
                     list.error().Text());
    }
    return;
  }
  QEL_FUZZ_CHECK(list->size() == 1, trace);
  const Value& element = (*list)[0];
  if (type == "booleans" || type == "antivalents") {
    // The set bits fit the sub-fields: one bit each for booleans, two for antivalents.
    if (const std::uint8_t* byte = element.Get<std::uint8_t>()) {
      const unsigned used = static_cast<unsigned>(field.fields.size()) * (type == "booleans" ? 1 : 2);
      QEL_FUZZ_CHECK(used >= 8 || *byte < (1u << used), trace);
    } else {
      QEL_FUZZ_CHECK(element.IsNull(), trace);
    }
    return;
  }
  if (values[0].second.value.Is<std::string>() &&
      std::ranges::find(kIntegers, type, &IntegerType::type) != std::end(kIntegers)) {
    CheckNumberReadsBack(field, element, trace);
  }
  if (expected.float_text) {
    QEL_FUZZ_CHECK(element.Data().index() == NativeOf(type).Data().index(), trace);
    CheckNumberReadsBack(field, element, trace);
  }
  if (type == "enum" && !element.IsNull()) {
    const std::uint64_t* number = element.Get<std::uint64_t>();
    QEL_FUZZ_CHECK(element.Is<std::uint8_t>() || (number != nullptr && *number <= 255), trace);
  }
}

}  // namespace qel::fuzz
