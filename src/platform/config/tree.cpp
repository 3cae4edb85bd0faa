/*
 * Implements the operations that build and combine key trees. SetPath grows a tree one dotted key
 * at a time through Member, and Merge lays one finished tree over another, using Find to detect
 * shared keys. Members sit in a vector, so lookups are linear and keys keep their insertion order.
 */
#include "platform/config/tree.hpp"

#include <algorithm>

namespace platform::config {

Node Node::Text(std::string text) {
  Node node;
  node.kind = Kind::kScalar;
  node.text = std::move(text);
  return node;
}

const Node* Node::Find(std::string_view key) const {
  auto it = std::ranges::find_if(members, [key](const auto& member) { return member.first == key; });
  return it == members.end() ? nullptr : &it->second;
}

Node* Node::Find(std::string_view key) { return const_cast<Node*>(std::as_const(*this).Find(key)); }

// The reference lasts only until another member is added, since the vector may reallocate.
Node& Node::Member(std::string key) {
  if (Node* existing = Find(key)) return *existing;
  members.emplace_back(std::move(key), Node());
  return members.back().second;
}

// Takes the layer by value so that its keys and subtrees can be moved into the base.
void Merge(Node& base, Node layer) {
  if (base.kind != Node::Kind::kMapping || layer.kind != Node::Kind::kMapping) {
    base = std::move(layer);
    return;
  }
  for (auto& [key, value] : layer.members) {
    Node* existing = base.Find(key);
    if (existing == nullptr) {
      base.members.emplace_back(std::move(key), std::move(value));
    } else {
      Merge(*existing, std::move(value));
    }
  }
}

// For "section.port" the first pass finds or creates "section"; the second, with no dot left,
// assigns "port".
void SetPath(Node& root, std::string_view dotted_path, Node value) {
  Node* node = &root;
  while (true) {
    if (node->kind != Node::Kind::kMapping) *node = Node::Mapping();
    const std::size_t dot = dotted_path.find('.');
    Node& child = node->Member(std::string(dotted_path.substr(0, dot)));
    if (dot == std::string_view::npos) {
      child = std::move(value);
      return;
    }
    dotted_path.remove_prefix(dot + 1);
    node = &child;
  }
}

std::string_view Describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::kNull:
      return "nothing";
    case Node::Kind::kSequence:
      return "a list";
    case Node::Kind::kMapping:
      return "a mapping";
    case Node::Kind::kScalar:
      break;
  }
  // The type has meaning only for scalars.
  switch (node.type) {
    case Node::Type::kText:
      return "a text";
    case Node::Type::kInt:
    case Node::Type::kUint:
      return "an integer";
    case Node::Type::kFloat:
      return "a number";
    case Node::Type::kBool:
      return "a boolean";
  }
  return "a value";
}

}  // namespace platform::config
