/*
 * Converts nodes of the key tree into text, integers, booleans, durations and list items, and
 * implements the Decoder's key lookup and error keeping. The free functions hold no state and
 * return a bare reason, to which the Decoder adds the current key path. Strict mode accepts fewer
 * forms and tests for them before converting. There, LookupExact marks the members that fields
 * take, and CheckAllKeysUsed, run once a record's fields are described, reports the first one left
 * over.
 */
#include "platform/config/decode.hpp"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/base/parse.hpp"

namespace platform::config {
namespace {

using base::Fail;
using base::Result;

Result<std::int64_t> FloatToInt(double value) {
  // The upper bound is 2^63 with >= because the largest 64-bit integer has no exact double, while
  // -2^63 has one and is allowed. Casting a value outside this range, or a NaN, would be undefined
  // behaviour.
  if (!std::isfinite(value) || value >= 0x1p63 || value < -0x1p63) {
    return Fail(fmt::format("number {} does not fit a 64-bit integer", value));
  }
  // The cast drops the fraction towards zero: 2.9 becomes 2 and -2.9 becomes -2.
  return static_cast<std::int64_t>(value);
}

std::string FloatText(double value) {
  // The largest double has 309 digits before the point in fixed notation, which fits here with
  // room to spare.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

}  // namespace

Result<std::string> DecodeText(const Node& node, Strictness strictness) {
  if (node.kind != Node::Kind::kScalar) return Fail(fmt::format("expected a text, got {}", Describe(node)));
  // Returns the scalar as written, so 1.50 stays "1.50", where the lenient float case gives "1.5".
  if (strictness == Strictness::kStrict) return node.text;
  switch (node.type) {
    case Node::Type::kText:
      return node.text;
    case Node::Type::kInt:
      return std::to_string(node.int_value);
    case Node::Type::kUint:
      return std::to_string(node.uint_value);
    case Node::Type::kFloat:
      return FloatText(node.float_value);
    case Node::Type::kBool:
      return std::string(node.bool_value ? "1" : "0");
  }
  return node.text;
}

Result<std::int64_t> DecodeInt(const Node& node, Strictness strictness) {
  if (node.kind != Node::Kind::kScalar)
    return Fail(fmt::format("expected an integer, got {}", Describe(node)));
  // An unsigned node passes this test so that it gets the range error below, not the misleading
  // "expected an integer".
  if (strictness == Strictness::kStrict && node.type != Node::Type::kInt && node.type != Node::Type::kUint) {
    return Fail(fmt::format("expected an integer, got {}", Describe(node)));
  }
  switch (node.type) {
    case Node::Type::kText:
      return node.text.empty() ? Result<std::int64_t>(0) : base::ParseInt(node.text);
    case Node::Type::kInt:
      return node.int_value;
    case Node::Type::kUint:
      return Fail(fmt::format("integer {} does not fit a signed 64-bit integer", node.uint_value));
    case Node::Type::kFloat:
      return FloatToInt(node.float_value);
    case Node::Type::kBool:
      return node.bool_value ? 1 : 0;
  }
  return 0;
}

Result<bool> DecodeBool(const Node& node, Strictness strictness) {
  if (node.kind != Node::Kind::kScalar)
    return Fail(fmt::format("expected a boolean, got {}", Describe(node)));
  if (strictness == Strictness::kStrict && node.type != Node::Type::kBool) {
    return Fail(fmt::format("expected a boolean, got {}", Describe(node)));
  }
  switch (node.type) {
    case Node::Type::kText:
      return node.text.empty() ? Result<bool>(false) : base::ParseBool(node.text);
    case Node::Type::kInt:
      return node.int_value != 0;
    case Node::Type::kUint:
      return node.uint_value != 0;
    case Node::Type::kFloat:
      return node.float_value != 0;
    case Node::Type::kBool:
      return node.bool_value;
  }
  return false;
}

Result<base::Duration> DecodeDuration(const Node& node, Strictness strictness) {
  if (node.kind != Node::Kind::kScalar)
    return Fail(fmt::format("expected a duration, got {}", Describe(node)));
  // Comes before the strictness test because duration text is valid in both modes.
  if (node.type == Node::Type::kText) return base::ParseDuration(node.text);
  if (strictness == Strictness::kStrict)
    return Fail(fmt::format("expected a duration, got {}", Describe(node)));
  // Reached in lenient mode only, so the conversions of DecodeInt apply: a float of 2.5 counts as
  // 2 nanoseconds.
  auto nanoseconds = DecodeInt(node);
  if (!nanoseconds) return Fail(nanoseconds.error());
  return base::Duration(*nanoseconds);
}

Result<std::vector<Node>> ListItems(const Node& node, Strictness strictness) {
  if (strictness == Strictness::kStrict && node.kind == Node::Kind::kScalar) {
    return Fail(fmt::format("expected a list, got {}", Describe(node)));
  }
  switch (node.kind) {
    case Node::Kind::kSequence:
      return node.items;
    case Node::Kind::kNull:
      return std::vector<Node>();
    case Node::Kind::kMapping:
      return Fail(std::string("expected a list, got a mapping"));
    case Node::Kind::kScalar:
      break;
  }
  if (node.type != Node::Type::kText) return std::vector<Node>{node};
  std::vector<Node> items;
  // Without this, the loop would turn an empty text into a list of one empty item.
  if (node.text.empty()) return items;
  std::string_view rest = node.text;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Items are neither trimmed nor skipped when empty: "a,,b" gives "a", "" and "b". Without a
    // comma, substr up to npos takes the rest.
    items.push_back(Node::Text(std::string(rest.substr(0, comma))));
    if (comma == std::string_view::npos) return items;
    rest.remove_prefix(comma + 1);
  }
}

const Node* Decoder::Lookup(const Node& mapping, std::string_view key) {
  // A full exact search goes first, so an exact key wins even when a differently cased one stands
  // before it.
  if (const Node* exact = mapping.Find(key)) return exact;
  for (const auto& [name, value] : mapping.members) {
    // The sizes are compared first because strncasecmp looks at key.size() characters only and
    // would accept a longer name that starts with the key.
    if (name.size() == key.size() && strncasecmp(name.data(), key.data(), key.size()) == 0) return &value;
  }
  return nullptr;
}

// For strict mode only, since used_ has one entry per member there and is empty otherwise.
const Node* Decoder::LookupExact(std::string_view key) {
  for (std::size_t i = 0; i < mapping_->members.size(); ++i) {
    if (mapping_->members[i].first == key) {
      (*used_)[i] = true;
      return &mapping_->members[i].second;
    }
  }
  return nullptr;
}

// Does nothing once a field has failed, so the decoding error is the one reported.
void Decoder::CheckAllKeysUsed() {
  for (std::size_t i = 0; i < mapping_->members.size() && !error_; ++i) {
    if ((*used_)[i]) continue;
    const std::string& key = mapping_->members[i].first;
    const std::string outer_path = path_;
    // Fail reads path_, so the key is added for the call and removed afterwards: "prot" under
    // "server" is reported as "server.prot".
    path_ = outer_path.empty() ? key : outer_path + "." + key;
    Fail("unknown key");
    path_ = outer_path;
  }
}

void Decoder::Fail(std::string_view reason) {
  // The first error is kept, with the path at which it arose; Field returns early from then on.
  if (!error_) error_ = base::Errorf("cannot decode '{}': {}", path_, reason);
}

}  // namespace platform::config
