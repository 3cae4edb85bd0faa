/*
 * Turns YAML text into the configuration key tree. ParseYaml lets yaml-cpp parse the text, and
 * Convert walks the result recursively, passing plain scalars to ResolvePlainScalar for typing.
 * The first error found on the way down is returned unchanged through every level, and library
 * exceptions become errors at the ParseYaml boundary.
 */
#include "platform/config/yaml.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include "platform/base/parse.hpp"

namespace platform::config {
namespace {

using base::Error;
using base::Fail;
using base::Result;

// Compares exactly, case included, so a spelling such as "nUll" or "YES" stays text.
bool OneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, text) != words.end();
}

// yaml-cpp counts lines from 0, while messages count from 1.
Error LineError(const YAML::Mark& mark, std::string_view reason) {
  return base::Errorf("yaml: line {}: {}", mark.line + 1, reason);
}

Result<Node> Convert(const YAML::Node& yaml) {
  switch (yaml.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return Node();
    case YAML::NodeType::Scalar: {
      // "?" marks a plain scalar; quoted ones carry "!", explicit string tags their full name.
      const std::string& tag = yaml.Tag();
      if (tag == "?") return ResolvePlainScalar(yaml.Scalar());
      if (tag == "!" || tag == "tag:yaml.org,2002:str") return Node::Text(yaml.Scalar());
      return ResolvePlainScalar(yaml.Scalar());
    }
    case YAML::NodeType::Sequence: {
      Node node;
      node.kind = Node::Kind::kSequence;
      for (const YAML::Node& item : yaml) {
        auto converted = Convert(item);
        if (!converted) return converted;
        node.items.push_back(std::move(*converted));
      }
      return node;
    }
    case YAML::NodeType::Map: {
      Node node = Node::Mapping();
      // Runs parallel to node.members: entry i is the line of member i's key, so both must grow
      // together.
      std::vector<int> key_lines;
      for (const auto& pair : yaml) {
        if (!pair.first.IsScalar() && !pair.first.IsNull()) {
          return Fail(LineError(pair.first.Mark(), "mapping key is not a scalar"));
        }
        // A null key is stored as the empty string and therefore collides with a quoted empty key.
        std::string key = pair.first.IsNull() ? std::string() : pair.first.Scalar();
        auto earlier = std::ranges::find_if(node.members, [&key](const auto& m) { return m.first == key; });
        if (earlier != node.members.end()) {
          const int earlier_line = key_lines[static_cast<std::size_t>(earlier - node.members.begin())];
          return Fail(
              LineError(pair.first.Mark(),
                        fmt::format("mapping key \"{}\" already defined at line {}", key, earlier_line)));
        }
        auto value = Convert(pair.second);
        if (!value) return value;
        key_lines.push_back(pair.first.Mark().line + 1);
        node.members.emplace_back(std::move(key), std::move(*value));
      }
      return node;
    }
  }
  return Node();
}

}  // namespace

// Tries null, boolean, special floats, signed, unsigned and ordinary floats in that order;
// whatever matches none keeps the text type. The original spelling stays in node.text in every
// case.
Node ResolvePlainScalar(std::string text) {
  Node node = Node::Text(std::move(text));
  const std::string& s = node.text;
  if (OneOf(s, {"", "~", "null", "Null", "NULL"})) {
    node.kind = Node::Kind::kNull;
    return node;
  }
  if (OneOf(s, {"true", "True", "TRUE", "false", "False", "FALSE"})) {
    node.type = Node::Type::kBool;
    node.bool_value = s[0] == 't' || s[0] == 'T';
    return node;
  }
  auto set_float = [&node](double value) {
    node.type = Node::Type::kFloat;
    node.float_value = value;
    return node;
  };
  if (OneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    return set_float(std::numeric_limits<double>::infinity());
  }
  if (OneOf(s, {"-.inf", "-.Inf", "-.INF"})) return set_float(-std::numeric_limits<double>::infinity());
  if (OneOf(s, {".nan", ".NaN", ".NAN"})) return set_float(std::numeric_limits<double>::quiet_NaN());

  // The empty string has already returned as null. A number must start with a digit, a sign or a
  // dot, so ordinary words leave here.
  const char first = s[0];
  if (!(std::isdigit(static_cast<unsigned char>(first)) || first == '-' || first == '+' || first == '.')) {
    return node;
  }
  std::string plain = s;
  // Underscores are dropped from a copy: "1_000" is parsed as 1000, but the text keeps the
  // underscore.
  std::erase(plain, '_');
  if (auto value = base::ParseInt(plain)) {
    node.type = Node::Type::kInt;
    node.int_value = *value;
    return node;
  }
  // Reached when the signed parse fails, as for 9223372036854775808, one above the signed 64-bit
  // maximum.
  if (auto value = base::ParseUint(plain)) {
    node.type = Node::Type::kUint;
    node.uint_value = *value;
    return node;
  }
  // Limits which spellings count as floats: ".5", "5." and "1.5e3" match, while "1.2.3" does not
  // and stays text. Being static, the pattern is compiled once.
  static const std::regex kFloat(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)");
  if (std::regex_match(plain, kFloat)) {
    if (auto value = base::ParseFloat64(plain)) return set_float(*value);
  }
  return node;
}

Result<Node> ParseYaml(std::string_view text) {
  try {
    return Convert(YAML::Load(std::string(text)));
  } catch (const YAML::Exception& e) {
    return Fail(LineError(e.mark, e.msg));
  } catch (const std::exception& e) {
    return Fail(base::Errorf("yaml: {}", e.what()));
  }
}

}  // namespace platform::config
