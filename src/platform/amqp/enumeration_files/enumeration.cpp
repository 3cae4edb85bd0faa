#include "platform/amqp/enumeration_files/enumeration.hpp"

#include <algorithm>

#include "platform/base/file.hpp"
#include "platform/config/decode.hpp"
#include "platform/config/yaml.hpp"

namespace platform::amqp::enumeration_files {
namespace {

using base::Fail;
using base::Result;

constexpr std::string_view kSupportedVersion = "1.0.0";

// A YAML subtree in the default text form: scalars as written, sequences as "[a b]", mappings as
// "map[k:v k2:v2]" in the order written.
void AppendNodeText(std::string& out, const config::Node& node) {
  switch (node.kind) {
    case config::Node::Kind::kNull:
      out += "<nil>";
      return;
    case config::Node::Kind::kScalar:
      out += node.text;
      return;
    case config::Node::Kind::kSequence:
      out += '[';
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (i > 0) out += ' ';
        AppendNodeText(out, node.items[i]);
      }
      out += ']';
      return;
    case config::Node::Kind::kMapping:
      out += "map[";
      for (std::size_t i = 0; i < node.members.size(); ++i) {
        if (i > 0) out += ' ';
        out += node.members[i].first;
        out += ':';
        AppendNodeText(out, node.members[i].second);
      }
      out += ']';
      return;
  }
}

void AppendFieldText(std::string& out, const Field& field) {
  out += '{';
  out += field.name;
  out += ' ';
  out += field.type;
  out += ' ';
  out += field.description;
  out += " [";
  for (std::size_t i = 0; i < field.fields.size(); ++i) {
    if (i > 0) out += ' ';
    AppendFieldText(out, field.fields[i]);
  }
  out += "] [";
  for (std::size_t i = 0; i < field.enum_values.size(); ++i) {
    if (i > 0) out += ' ';
    out += fmt::format("{{{} {}}}", field.enum_values[i].name, field.enum_values[i].value);
  }
  out += "] ";
  // An absent mapping prints as an empty one.
  if (field.metadata.node.kind == config::Node::Kind::kMapping) {
    AppendNodeText(out, field.metadata.node);
  } else {
    out += "map[]";
  }
  out += '}';
}

}  // namespace

Result<YamlMapping> YamlMapping::FromNode(const config::Node& node) {
  if (node.kind != config::Node::Kind::kMapping) {
    return Fail(fmt::format("expected a mapping, got {}", config::Describe(node)));
  }
  return YamlMapping{node};
}

bool Field::HasPrimitiveType() const {
  return std::ranges::find(kAmqp10PrimitiveTypes, type) != kAmqp10PrimitiveTypes.end();
}

Result<EnumerationV1> Parse(base::ByteSource& source) {
  Result<std::string> text = base::ReadAll(source);
  if (!text) return Fail(text.error());
  return Parse(*text);
}

Result<EnumerationV1> Parse(std::string_view text) {
  Result<config::Node> tree = config::ParseYaml(text);
  if (!tree) return Fail(tree.error().Wrap("unmarshalling error"));
  EnumerationV1 enumeration;
  Result<void> decoded = config::Decoder::DecodeInto(*tree, enumeration, config::Strictness::kStrict);
  if (!decoded) return Fail(decoded.error().Wrap("unmarshalling error"));
  return enumeration;
}

Result<void> Validate(const EnumerationV1& enumeration) {
  if (enumeration.version != kSupportedVersion) {
    return Fail("validation failure, only version 1.0.0 is supported");
  }
  if (enumeration.header.identifier.empty()) return Fail("validation failure, identifier missing");
  if (enumeration.header.rolling_stock.empty()) return Fail("validation failure, rollingstock missing");
  if (enumeration.header.version.empty()) return Fail("validation failure, version metadata missing");
  return {};
}

std::string FieldText(const Field& field) {
  std::string out;
  AppendFieldText(out, field);
  return out;
}

}  // namespace platform::amqp::enumeration_files
