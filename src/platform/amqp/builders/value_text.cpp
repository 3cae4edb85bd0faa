/*
 * Turns a payload value into readable text for messages, and names its kind. ValueText walks the
 * value through a visitor that appends to one shared string and calls itself for the items of
 * lists and maps, so nested values need no strings of their own.
 */
#include "platform/amqp/builders/value_text.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace platform::amqp::builders {
namespace {

void AppendValueText(std::string& out, const Value& value);

template <class T>
void AppendJoined(std::string& out, const T& items, auto append_item) {
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ' ';
    first = false;
    append_item(item);
  }
}

void AppendValueText(std::string& out, const Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t>) {
          out += std::to_string(static_cast<int>(v));
        } else if constexpr (std::is_arithmetic_v<T>) {
          // The bool and 8-bit branches must stay above this one, because is_arithmetic holds for
          // those types too.
          out += fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Text is added without quotes, so a list holding "a b" reads the same as one holding
          // "a" and "b".
          out += v;
        } else if constexpr (std::is_same_v<T, Symbol>) {
          out += v.text;
        } else if constexpr (std::is_same_v<T, Binary>) {
          out += '[';
          // Going through unsigned char prints a byte of 0xFF as 255, not as -1 where char is
          // signed.
          AppendJoined(out, v.bytes,
                       [&out](char c) { out += std::to_string(static_cast<unsigned char>(c)); });
          out += ']';
        } else if constexpr (std::is_same_v<T, Uuid>) {
          for (std::size_t i = 0; i < v.bytes.size(); ++i) {
            // Hyphens before these bytes give the usual 8-4-4-4-12 groups of hex digits.
            if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
            out += fmt::format("{:02x}", v.bytes[i]);
          }
        } else if constexpr (std::is_same_v<T, List>) {
          out += '[';
          AppendJoined(out, v, [&out](const Value& item) { AppendValueText(out, item); });
          out += ']';
        } else {
          // A new alternative in the variant stops the build here until it gets its own branch.
          static_assert(std::is_same_v<T, Map>);
          out += "map[";
          // A map with the key "k" and the value 1 gives map[k:1].
          AppendJoined(out, v, [&out](const MapEntry& entry) {
            out += entry.first;
            out += ':';
            AppendValueText(out, entry.second);
          });
          out += ']';
        }
      },
      value.Data());
}

}  // namespace

std::string ValueText(const Value& value) {
  std::string out;
  AppendValueText(out, value);
  return out;
}

std::string_view KindName(const Value& value) {
  static constexpr std::string_view kNames[] = {"null",   "bool",   "uint8",  "uint16", "uint32",  "uint64",
                                                "int8",   "int16",  "int32",  "int64",  "float32", "float64",
                                                "string", "symbol", "binary", "uuid",   "list",    "map"};
  // This checks only the number of names. Their order must follow the variant's alternatives by
  // hand, since the index picks the name.
  static_assert(std::size(kNames) == std::variant_size_v<Value::Variant>);
  return kNames[value.Data().index()];
}

}  // namespace platform::amqp::builders
