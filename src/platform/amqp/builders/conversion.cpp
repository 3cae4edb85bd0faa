/*
 * Turns looked-up values into typed AMQP values, one list element per field. MakeEnumerationList
 * sends each field to a handler by its type; the primitive handler looks the value up and passes
 * it to VerifyType, which first tries the value as it is and then, for text, parses it. For
 * primitive and enum fields a missing or null value becomes null before its kind is examined.
 * Handler errors gain a prefix at each level on the way up, and the first one ends the list.
 */
#include "platform/amqp/builders/conversion.hpp"

#include <array>
#include <utility>

#include "platform/amqp/builders/bitfield.hpp"
#include "platform/amqp/builders/decimal.hpp"
#include "platform/base/parse.hpp"
#include "platform/logging/log.hpp"

namespace platform::amqp::builders {
namespace {

using base::Errorf;
using base::Fail;
using base::Result;

constexpr std::string_view kNoParser = "there currently exists no function to parse this type";

using Assertion = Result<Value> (*)(const Field&, const Value&);

// The native kind each AMQP type takes as it is. "null" and the decimal types have none.
constexpr std::array<std::pair<std::string_view, Assertion>, 20> kAssertions = {{
    {"boolean", &AssertOrErr<bool>},
    {"ubyte", &AssertOrErr<std::uint8_t>},
    {"ushort", &AssertOrErr<std::uint16_t>},
    {"uint", &AssertOrErr<std::uint32_t>},
    {"ulong", &AssertOrErr<std::uint64_t>},
    {"byte", &AssertOrErr<std::int8_t>},
    {"short", &AssertOrErr<std::int16_t>},
    {"int", &AssertOrErr<std::int32_t>},
    {"long", &AssertOrErr<std::int64_t>},
    {"float", &AssertOrErr<float>},
    {"double", &AssertOrErr<double>},
    {"char", &AssertOrErr<std::int32_t>},
    {"timestamp", &AssertOrErr<std::uint64_t>},
    {"uuid", &AssertOrErr<Uuid>},
    {"binary", &AssertOrErr<Binary>},
    {"string", &AssertOrErr<std::string>},
    {"symbol", &AssertOrErr<std::string>},
    {"list", &AssertOrErr<List>},
    {"array", &AssertOrErr<List>},
    {"map", &AssertOrErr<Map>},
}};

// Names must match exactly. nullptr means the type has no entry, which is also the answer for
// "null" and the decimals, so the caller must deal with those before asking.
Assertion FindAssertion(std::string_view type) {
  for (const auto& [name, assertion] : kAssertions) {
    if (name == type) return assertion;
  }
  return nullptr;
}

bool IsDecimal(std::string_view type) {
  return type == "decimal32" || type == "decimal64" || type == "decimal128";
}

Result<Value> UnknownType(const Field& field) {
  return Fail(Errorf("field '{}' has an unknown AMQP type: {}", field.name, field.type));
}

// The looked-up value, or nullptr when there is none.
const Value* Present(const std::optional<Value>& looked_up) {
  // The pointer refers into the caller's optional, which must outlive its use. A stored null and
  // an empty optional both give nullptr.
  return looked_up && !looked_up->IsNull() ? &*looked_up : nullptr;
}

template <class Int>
Result<Value> ParseSigned(std::string_view text, std::string_view kind_name) {
  // The width given to the parser bounds the number, so the cast below loses nothing: for int8,
  // "127" passes and "128" fails. The parser's own reason, syntax or range, is replaced by the
  // message here.
  auto value = ParseSignedDecimal(text, sizeof(Int) * 8);
  if (!value) return Fail(Errorf("failed to parse string '{}' as {}", text, kind_name));
  return Value(static_cast<Int>(*value));
}

template <class Uint>
Result<Value> ParseUnsigned(std::string_view text, std::string_view kind_name) {
  // The same scheme without a sign: "255" fits uint8 and "256" does not.
  auto value = ParseUnsignedDecimal(text, sizeof(Uint) * 8);
  if (!value) return Fail(Errorf("failed to parse string '{}' as {}", text, kind_name));
  return Value(static_cast<Uint>(*value));
}

// Text read as a numeric AMQP type; nullopt for a type that is not numeric.
std::optional<Result<Value>> ParseNumber(std::string_view type, std::string_view text) {
  // A failed parse still returns a filled optional, holding the error; nullopt is kept for types
  // outside this chain. "boolean", "char" and "timestamp" are among those, so text for them is not
  // read here.
  if (type == "byte") return ParseSigned<std::int8_t>(text, "int8");
  if (type == "short") return ParseSigned<std::int16_t>(text, "int16");
  if (type == "int") return ParseSigned<std::int32_t>(text, "int32");
  if (type == "long") return ParseSigned<std::int64_t>(text, "int64");
  if (type == "ubyte") return ParseUnsigned<std::uint8_t>(text, "uint8");
  if (type == "ushort") return ParseUnsigned<std::uint16_t>(text, "uint16");
  if (type == "uint") return ParseUnsigned<std::uint32_t>(text, "uint32");
  if (type == "ulong") return ParseUnsigned<std::uint64_t>(text, "uint64");
  if (type == "float") {
    auto value = base::ParseFloat32(text);
    if (!value) return Fail(Errorf("failed to parse string '{}' as float32", text));
    return Value(*value);
  }
  if (type == "double") {
    auto value = base::ParseFloat64(text);
    if (!value) return Fail(Errorf("failed to parse string '{}' as float64", text));
    return Value(*value);
  }
  return std::nullopt;
}

}  // namespace

Result<List> MakeEnumerationList(const EnumerationV1& enumeration, const Lookup& lookup) {
  List list;
  list.reserve(enumeration.fields.size());
  for (const Field& field : enumeration.fields) {
    Result<Value> value;
    if (field.HasPrimitiveType()) {
      value = HandlePrimitiveType(field, lookup);
      // For a ubyte field n with the text "300" the full error reads: error handling primitive
      // type: error parsing type for 'n': failed to parse string '300' as uint8.
      if (!value) return Fail(value.error().Wrap("error handling primitive type"));
    } else if (field.type == "enum") {
      value = HandleEnum(field, lookup);
      if (!value) return Fail(value.error().Wrap("error handling enum type"));
    } else if (field.type == "booleans" || field.type == "antivalents") {
      value = CalculateBitfield(field, lookup);
      if (!value) {
        return Fail(value.error().Wrap(fmt::format("error during value conversion of {} field", field.type)));
      }
    } else {
      return Fail(Errorf("unsupported field type {}", field.type));
    }
    // Nulls are pushed too, so element i belongs to field i; skipping one would shift the later
    // values to wrong positions.
    list.push_back(std::move(*value));
  }
  return list;
}

Result<Value> HandlePrimitiveType(const Field& field, const Lookup& lookup) {
  Result<std::optional<Value>> looked_up = lookup(field.name);
  if (!looked_up) {
    return Fail(looked_up.error().Wrap(fmt::format("error retrieving measurement '{}'", field.name)));
  }
  const Value* value = Present(*looked_up);
  if (value == nullptr) return Value();
  Result<Value> verified = VerifyType(field, *value);
  if (!verified) return Fail(verified.error().Wrap(fmt::format("error parsing type for '{}'", field.name)));
  return verified;
}

Result<Value> HandleEnum(const Field& field, const Lookup& lookup) {
  Result<std::optional<Value>> looked_up = lookup(field.name);
  if (!looked_up) {
    return Fail(looked_up.error().Wrap(fmt::format("error retrieving measurement '{}'", field.name)));
  }
  const Value* value = Present(*looked_up);
  if (value == nullptr) return Value();
  // A native byte keeps its kind, while the text "7" becomes a 64-bit 7; the parser's limit of 8
  // bits holds the text form to 0 to 255 as well.
  if (value->Is<std::uint8_t>()) return *value;
  if (const std::string* text = value->Get<std::string>()) {
    Result<std::uint64_t> number = ParseUnsignedDecimal(*text, 8);
    if (!number) return Fail(number.error().Wrap(fmt::format("error parsing type for '{}'", field.name)));
    return Value(*number);
  }
  return Fail(std::string(kNoParser));
}

Result<Value> VerifyType(const Field& field, const Value& value) {
  Result<Value> asserted = AssertPrimitiveType(field, value);
  // Values that already have the right kind leave here. Text for a "string" or "symbol" field does
  // too, so it does not reach the parser.
  if (asserted) return asserted;
  // The level is checked first so that FieldText is not built for each parsed text value when
  // debug logging is off.
  if (logging::Enabled(logging::Level::kDebug)) {
    logging::Debug("failed to assert type for field {}. attempting to parse instead.",
                   enumeration_files::FieldText(field));
  }
  if (const std::string* text = value.Get<std::string>()) return ParseStringWithAmqpType(field, *text);
  // No conversion between native kinds is tried: a uint16 value for a ubyte field ends here even
  // if its number would fit. This message replaces the assertion error, which is seen only in the
  // debug log's wording that the assertion failed.
  return Fail(std::string(kNoParser));
}

Result<Value> AssertPrimitiveType(const Field& field, const Value& value) {
  // "null" and the decimals must be handled before the table search, as they have no entry there
  // and would be reported as unknown types. For "null" a value that is present is discarded.
  if (field.type == "null") return Value();
  if (IsDecimal(field.type)) {
    logging::Error(
        "AMQP type '{}' in field '{}' is currently unsupported, returning value {} without casting",
        field.type, field.name, ValueText(value));
    return value;
  }
  if (Assertion assertion = FindAssertion(field.type)) return assertion(field, value);
  return UnknownType(field);
}

Result<Value> ParseStringWithAmqpType(const Field& field, std::string_view text) {
  // Numeric types end here, with either a value or an error, so text that does not parse is not
  // passed on as text.
  if (std::optional<Result<Value>> number = ParseNumber(field.type, text)) return std::move(*number);
  // Without this check, text for a misspelt type name would be sent on as if the type were valid.
  if (!field.HasPrimitiveType()) return UnknownType(field);
  // The remaining AMQP types have no text form to parse: the text is sent as it is. The message names
  // counters whichever payload is being built.
  logging::Error(
      "AMQP type '{}' in field '{}' was unexpected in a counters message. Returning {} without casting",
      field.type, field.name, text);
  return Value(std::string(text));
}

// The text shows both sides of the mismatch: KindName gives the kind the value holds,
// expected_kind the one the AMQP type takes.
base::Error AssertionError(const Field& field, const Value& value, std::string_view expected_kind) {
  return Errorf("field '{}' of AMQP type '{}': value {} of kind {} is not of kind {}", field.name, field.type,
                ValueText(value), KindName(value), expected_kind);
}

}  // namespace platform::amqp::builders
