// Decodes the merged key tree into a configuration record.
//
// A record describes its fields to the decoder with a function found by argument-dependent lookup, next to
// the record, listing the YAML key of every field in declaration order:
//
//   template <class V> void DescribeFields(V& v, Config& c) {
//     v.Field("host", c.Host);
//     v.Field("timeout", c.Timeout);
//   }
//
// Field types: std::string, std::int64_t, bool, base::Duration, std::optional<T>, std::vector<T> and
// nested records. Value forms:
//   - text fields take text as it is, an integer as its decimal text, a boolean as "1" or "0";
//   - integer fields take integers as they are and parse text as a signed 64-bit integer with base
//     prefixes (empty text is 0);
//   - boolean fields take booleans as they are and parse text by the twelve spellings (empty text is false);
//   - durations take duration text; a bare integer is a count of nanoseconds;
//   - optionals stay absent when the key is missing or null;
//   - lists are replaced whole; a text is split at commas, any other single value becomes a one-element list.
// Keys match a field exactly and otherwise without regard to letter case; unknown keys are ignored. A field
// whose key is missing keeps the value it had, so decoding onto a record merges the record's own contents
// beneath the tree. A value that cannot be decoded fails with an error naming its key path.
//
// Use on one thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/duration.hpp"
#include "platform/base/error.hpp"
#include "platform/config/tree.hpp"

namespace platform::config {

class Decoder;

// A type with a DescribeFields(visitor, record) found by argument-dependent lookup.
template <class T>
concept Record = requires(Decoder& decoder, T& record) {
  DescribeFields(decoder, record);
};

// The primitive decoders. Each returns the error text's reason; the Decoder adds the key path.
base::Result<std::string> DecodeText(const Node& node);
base::Result<std::int64_t> DecodeInt(const Node& node);
base::Result<bool> DecodeBool(const Node& node);
base::Result<base::Duration> DecodeDuration(const Node& node);
// The items a list field is decoded from (see the list rule above).
base::Result<std::vector<Node>> ListItems(const Node& node);

class Decoder {
 public:
  // Decodes `root` (a mapping, or null for nothing) onto `record`.
  template <Record T>
  static base::Result<void> DecodeInto(const Node& root, T& record) {
    Decoder decoder("");
    decoder.DecodeRecord(root, record);
    if (decoder.error_) return base::Fail(*decoder.error_);
    return {};
  }

  // Called by DescribeFields for every field of the record being decoded.
  template <class T>
  void Field(std::string_view key, T& value) {
    if (error_ || mapping_ == nullptr) return;
    const Node* node = Lookup(*mapping_, key);
    if (node == nullptr) return;
    const std::string outer_path = path_;
    path_ = outer_path.empty() ? std::string(key) : outer_path + "." + std::string(key);
    DecodeValue(*node, value);
    path_ = outer_path;
  }

 private:
  explicit Decoder(std::string path) : path_(std::move(path)) {}

  // The member under `key`: the exact key first, else the first whose key equals it ignoring case.
  static const Node* Lookup(const Node& mapping, std::string_view key);

  // A null value (a key without value, "~") leaves the field as it is.
  template <class T>
  void DecodeValue(const Node& node, T& value) {
    if (node.kind != Node::Kind::kNull) Decode(node, value);
  }

  template <Record T>
  void DecodeRecord(const Node& node, T& record) {
    if (node.kind == Node::Kind::kNull) return;  // the whole document may be empty
    if (node.kind != Node::Kind::kMapping)
      return Fail(fmt::format("expected a mapping, got {}", Describe(node)));
    const Node* outer = mapping_;
    mapping_ = &node;
    DescribeFields(*this, record);
    mapping_ = outer;
  }

  template <Record T>
  void Decode(const Node& node, T& record) {
    DecodeRecord(node, record);
  }
  void Decode(const Node& node, std::string& value) { Assign(DecodeText(node), value); }
  void Decode(const Node& node, std::int64_t& value) { Assign(DecodeInt(node), value); }
  void Decode(const Node& node, bool& value) { Assign(DecodeBool(node), value); }
  void Decode(const Node& node, base::Duration& value) { Assign(DecodeDuration(node), value); }

  template <class T>
  void Decode(const Node& node, std::optional<T>& value) {
    T decoded = value.value_or(T{});
    Decode(node, decoded);
    if (!error_) value = std::move(decoded);
  }

  template <class T>
  void Decode(const Node& node, std::vector<T>& value) {
    auto items = ListItems(node);
    if (!items) return Fail(items.error().Text());
    std::vector<T> decoded(items->size());
    const std::string outer_path = path_;
    for (std::size_t i = 0; i < items->size() && !error_; ++i) {
      path_ = fmt::format("{}[{}]", outer_path, i);
      DecodeValue((*items)[i], decoded[i]);
    }
    path_ = outer_path;
    if (!error_) value = std::move(decoded);
  }

  template <class T>
  void Assign(base::Result<T> decoded, T& value) {
    if (decoded) {
      value = std::move(*decoded);
    } else {
      Fail(decoded.error().Text());
    }
  }

  void Fail(std::string_view reason);

  std::string path_;
  const Node* mapping_ = nullptr;
  std::optional<base::Error> error_;
};

}  // namespace platform::config
