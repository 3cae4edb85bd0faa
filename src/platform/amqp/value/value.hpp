// Value: one AMQP 1.0 value as the service builds it, independent of the AMQP client library. The kind of
// the C++ alternative decides the AMQP type on the wire: bool -> boolean, uint8_t/uint16_t/uint32_t/
// uint64_t -> ubyte/ushort/uint/ulong, int8_t/int16_t/int32_t/int64_t -> byte/short/int/long, float/double ->
// float/double, std::string -> string, Symbol -> symbol, Binary -> binary, Uuid -> uuid, List -> list,
// Map -> map (string keys, kept in insertion order), and the empty value -> null.
//
// Message bodies and application properties are trees of Values; the connection layer translates them into
// the client library's types when it sends. A plain value type; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::amqp {

struct Symbol {
  std::string text;
  bool operator==(const Symbol&) const = default;
};

struct Binary {
  std::string bytes;
  bool operator==(const Binary&) const = default;
};

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const Uuid&) const = default;
};

class Value;
using List = std::vector<Value>;
using MapEntry = std::pair<std::string, Value>;
// A map with text keys in insertion order; Set replaces an existing key in place.
using Map = std::vector<MapEntry>;

class Value {
 public:
  using Variant = std::variant<std::monostate, bool, std::uint8_t, std::uint16_t, std::uint32_t,
                               std::uint64_t, std::int8_t, std::int16_t, std::int32_t, std::int64_t, float,
                               double, std::string, Symbol, Binary, Uuid, List, Map>;

  Value() = default;  // null
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::decay_t<T>, Value>)&&(!std::is_same_v<std::decay_t<T>, const char*>)Value(T&& v)
      : v_(std::forward<T>(v)) {}                     // NOLINT: implicit by design, values read like literals
  Value(const char* text) : v_(std::string(text)) {}  // NOLINT

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T* Get() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* Get() {
    return std::get_if<T>(&v_);
  }
  const Variant& Data() const { return v_; }

  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  Variant v_;
};

// Sets `key` in `map`: replaces the value of an existing key, else appends.
inline void Set(Map& map, std::string_view key, Value value) {
  for (auto& [k, v] : map) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  map.emplace_back(std::string(key), std::move(value));
}

// The value of `key` in `map`, or nullptr.
inline const Value* Find(const Map& map, std::string_view key) {
  for (const auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace platform::amqp
