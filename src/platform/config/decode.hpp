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
// A field type with a static `FromNode(const Node&)` returning `base::Result<T>` decodes itself from the
// node (which is never null); its error is reported like a primitive decoder's.
//
// Strict decoding (Strictness::kStrict) is for documents of a fixed form rather than the layered service
// configuration: keys match fields exactly, a key that no field names is an error, text fields take any
// scalar as it is written, integer fields only integers, boolean fields only booleans, durations only
// duration text, and list fields only lists. Null still leaves a field as it is.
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

enum class Strictness { kLenient, kStrict };

// A type with a DescribeFields(visitor, record) found by argument-dependent lookup.
template <class T>
concept Record = requires(Decoder& decoder, T& record) {
  DescribeFields(decoder, record);
};

// A type that decodes itself from a node (see above).
template <class T>
concept SelfDecoding = requires(const Node& node) {
  { T::FromNode(node) } -> std::same_as<base::Result<T>>;
};

// The primitive decoders. Each returns the error text's reason; the Decoder adds the key path.
base::Result<std::string> DecodeText(const Node& node, Strictness strictness = Strictness::kLenient);
base::Result<std::int64_t> DecodeInt(const Node& node, Strictness strictness = Strictness::kLenient);
base::Result<bool> DecodeBool(const Node& node, Strictness strictness = Strictness::kLenient);
base::Result<base::Duration> DecodeDuration(const Node& node, Strictness strictness = Strictness::kLenient);
// The items a list field is decoded from (see the list rules above).
base::Result<std::vector<Node>> ListItems(const Node& node, Strictness strictness = Strictness::kLenient);

class Decoder {
 public:
  // Decodes `root` (a mapping, or null for nothing) onto `record`.
  template <Record T>
  static base::Result<void> DecodeInto(const Node& root, T& record,
                                       Strictness strictness = Strictness::kLenient) {
    Decoder decoder("", strictness);
    decoder.DecodeRecord(root, record);
    if (decoder.error_) return base::Fail(*decoder.error_);
    return {};
  }

  // Called by DescribeFields for every field of the record being decoded.
  template <class T>
  void Field(std::string_view key, T& value) {
    if (error_ || mapping_ == nullptr) return;
    const Node* node = strictness_ == Strictness::kStrict ? LookupExact(key) : Lookup(*mapping_, key);
    if (node == nullptr) return;
    const std::string outer_path = path_;
    path_ = outer_path.empty() ? std::string(key) : outer_path + "." + std::string(key);
    DecodeValue(*node, value);
    path_ = outer_path;
  }

 private:
  Decoder(std::string path, Strictness strictness) : path_(std::move(path)), strictness_(strictness) {}

  // The member under `key`: the exact key first, else the first whose key equals it ignoring case.
  static const Node* Lookup(const Node& mapping, std::string_view key);
  // The member of the current mapping under exactly `key`, marked as used.
  const Node* LookupExact(std::string_view key);
  // Strict decoding: fails on the first member of the current mapping that no field used.
  void CheckAllKeysUsed();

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
    std::vector<bool> used(strictness_ == Strictness::kStrict ? node.members.size() : 0);
    std::vector<bool>* outer_used = used_;
    mapping_ = &node;
    used_ = &used;
    DescribeFields(*this, record);
    if (strictness_ == Strictness::kStrict) CheckAllKeysUsed();
    mapping_ = outer;
    used_ = outer_used;
  }

  template <Record T>
  void Decode(const Node& node, T& record) {
    DecodeRecord(node, record);
  }
  template <SelfDecoding T>
  void Decode(const Node& node, T& value) {
    Assign(T::FromNode(node), value);
  }
  void Decode(const Node& node, std::string& value) { Assign(DecodeText(node, strictness_), value); }
  void Decode(const Node& node, std::int64_t& value) { Assign(DecodeInt(node, strictness_), value); }
  void Decode(const Node& node, bool& value) { Assign(DecodeBool(node, strictness_), value); }
  void Decode(const Node& node, base::Duration& value) { Assign(DecodeDuration(node, strictness_), value); }

  template <class T>
  void Decode(const Node& node, std::optional<T>& value) {
    T decoded = value.value_or(T{});
    Decode(node, decoded);
    if (!error_) value = std::move(decoded);
  }

  template <class T>
  void Decode(const Node& node, std::vector<T>& value) {
    auto items = ListItems(node, strictness_);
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
  Strictness strictness_;
  const Node* mapping_ = nullptr;
  std::vector<bool>* used_ = nullptr;  // which members of *mapping_ a field took
  std::optional<base::Error> error_;
};

}  // namespace platform::config
