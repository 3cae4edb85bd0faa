// The key tree into which the configuration loader merges its layers (record, file, environment).
//
// A node is absent-like null, a scalar (text as written, with the type YAML resolved it to), a sequence or
// a mapping. Mappings keep their keys in the order written, with letter case intact: matching a key to a
// record field happens when the tree is decoded.
//
// Plain values; build and read them on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::config {

struct NodeMember;

struct Node {
  enum class Kind { kNull, kScalar, kSequence, kMapping };
  // What a scalar was resolved to. Environment values and quoted YAML scalars are always text.
  enum class Type { kText, kInt, kUint, kFloat, kBool };

  Kind kind = Kind::kNull;
  Type type = Type::kText;
  std::string text;  // the scalar as written
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double float_value = 0;
  bool bool_value = false;
  std::vector<Node> items;          // kSequence
  std::vector<NodeMember> members;  // kMapping

  static Node Text(std::string text);
  static Node Mapping();

  // The member under exactly `key`, or nullptr.
  const Node* Find(std::string_view key) const;
  Node* Find(std::string_view key);
  // The member under `key`, created as null if missing. Only on mappings.
  Node& Member(std::string key);
};

// One key of a mapping with its value. A struct of its own rather than std::pair: a pair of an incomplete
// Node cannot be instantiated inside Node, which clang refuses.
struct NodeMember {
  std::string first;  // the key as written
  Node second;
};

inline Node Node::Mapping() {
  Node node;
  node.kind = Kind::kMapping;
  return node;
}

// Merges `layer` over `base`: where both hold a mapping under the same key the two are merged key by key,
// recursively; any other value replaces the earlier one whole (a list is never merged element-wise).
void Merge(Node& base, Node layer);

// Sets the value at a dot-separated key path, creating mappings on the way and replacing any non-mapping
// value that stands in the way.
void SetPath(Node& root, std::string_view dotted_path, Node value);

// "a mapping", "a list", "a text", "an integer", "a number", "a boolean" or "nothing": for error texts.
std::string_view Describe(const Node& node);

}  // namespace platform::config
