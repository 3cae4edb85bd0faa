/*
 * Packs a field's sub-fields into one byte by shifting each one's bits to its place and OR-ing
 * them together. The field's type picks a Layout, and for each sub-field the loop checks the type,
 * looks the value up, reads it as a boolean or a number and reduces that to one or two bits. The
 * first error or missing value ends the loop, so no partly filled byte is returned.
 */
#include "platform/amqp/builders/bitfield.hpp"

#include <variant>

#include "platform/amqp/builders/decimal.hpp"
#include "platform/base/parse.hpp"

namespace platform::amqp::builders {
namespace {

using base::Errorf;
using base::Fail;
using base::Result;

// Capacity times width is 8 in both layouts, so a field that passes the size check fits a byte.
struct Layout {
  std::string_view sub_type;  // the type every sub-field must have
  std::size_t capacity;       // sub-fields per byte
  unsigned width;             // bits per sub-field
};

constexpr Layout kBooleans{"boolean", 8, 1};
constexpr Layout kAntivalents{"antivalent", 4, 2};

// One sub-field's reading: a boolean or a number.
using Reading = std::variant<bool, std::int64_t>;

Result<Reading> Read(const Field& sub_field, const Value& value) {
  if (const std::string* text = value.Get<std::string>()) {
    // The boolean spellings go first, so "1" reads as true, not as a number; "+1" is no such
    // spelling and reads as the number 1. When both fail, only the decimal parser's error is
    // reported.
    if (Result<bool> spelled = base::ParseBool(*text)) return Reading(*spelled);
    Result<std::int64_t> number = ParseSignedDecimal(*text, 8);
    if (!number) return Fail(number.error().Wrap(fmt::format("error parsing type for '{}'", sub_field.name)));
    return Reading(*number);
  }
  if (const std::uint8_t* number = value.Get<std::uint8_t>()) return Reading(std::int64_t{*number});
  if (const bool* flag = value.Get<bool>()) return Reading(*flag);
  return Fail("there currently exists no function to parse this type");
}

// The bits a reading contributes to its sub-field's place, before shifting.
Result<unsigned> Bits(const Layout& layout, const Field& sub_field, const Reading& reading) {
  if (const bool* flag = std::get_if<bool>(&reading)) return *flag ? 1u : 0u;
  const std::int64_t number = std::get<std::int64_t>(reading);
  // Masking after the unsigned cast gives -2 the bits 10, 127 the bits 11 and -128 the bits 00.
  if (layout.width == 2) return static_cast<unsigned>(static_cast<std::uint64_t>(number) & 3u);
  if (number == 0 || number == 1) return static_cast<unsigned>(number);
  return Fail(
      Errorf("error parsing type for '{}': value {} is not a boolean (0 or 1)", sub_field.name, number));
}

}  // namespace

Result<Value> CalculateBitfield(const Field& field, const Lookup& lookup) {
  const Layout* layout = nullptr;
  if (field.type == "booleans") {
    layout = &kBooleans;
  } else if (field.type == "antivalents") {
    layout = &kAntivalents;
  } else {
    return Fail(Errorf("only booleans or antivalents can be compressed to a bitfield, not {}", field.type));
  }
  if (field.fields.size() > layout->capacity) {
    return Fail(Errorf("too many fields; {} field with length {} will not fit in uint8", field.type,
                       field.fields.size()));
  }
  unsigned result = 0;
  for (std::size_t i = 0; i < field.fields.size(); ++i) {
    const Field& sub_field = field.fields[i];
    if (sub_field.type != layout->sub_type) {
      return Fail(Errorf("{} can only contain {} type fields, not {} type fields", field.type,
                         layout->sub_type, sub_field.type));
    }
    Result<std::optional<Value>> looked_up = lookup(sub_field.name);
    if (!looked_up) {
      return Fail(looked_up.error().Wrap(fmt::format("error retrieving value for {}", sub_field.name)));
    }
    if (!looked_up->has_value() || (*looked_up)->IsNull()) return Value();
    Result<Reading> reading = Read(sub_field, **looked_up);
    if (!reading) return Fail(reading.error());
    Result<unsigned> bits = Bits(*layout, sub_field, *reading);
    if (!bits) return Fail(bits.error());
    // Each contribution fits its width, so neighbours cannot overlap: antivalents 3 and 2 give 3 +
    // (2 << 2) = 11.
    result |= *bits << (layout->width * i);
  }
  return Value(static_cast<std::uint8_t>(result));
}

}  // namespace platform::amqp::builders
