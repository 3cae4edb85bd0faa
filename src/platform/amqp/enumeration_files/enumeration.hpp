// EnumerationV1: one enumeration file, the small YAML document that names and types the fields of a
// positional AMQP payload (the "measurements" or "counters" list of a message body) and identifies itself
// by the identifier every message built from it carries. Parse reads the document strictly, Validate
// checks what must be present.
//
// Plain values: parsed once at start-up, read-only afterwards, and then callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_source.hpp"
#include "platform/base/error.hpp"
#include "platform/config/tree.hpp"

namespace platform::amqp::enumeration_files {

// The 24 type names of AMQP 1.0, in the order of the type system's definition.
inline constexpr std::array<std::string_view, 24> kAmqp10PrimitiveTypes = {
    "null",      "boolean", "ubyte",  "ushort", "uint",      "ulong",     "byte",       "short",
    "int",       "long",    "float",  "double", "decimal32", "decimal64", "decimal128", "char",
    "timestamp", "uuid",    "binary", "string", "symbol",    "list",      "map",        "array"};

// Free information attached to a file or a field: a YAML mapping with any values, kept as written and not
// used by the service.
struct YamlMapping {
  config::Node node;  // a mapping; null when the key is absent

  static base::Result<YamlMapping> FromNode(const config::Node& node);
};

// One documented value of an "enum" field; documentation only, values are not checked against it.
struct EnumValue {
  std::string Name;
  std::int64_t Value = 0;
};

// One element of the payload list, or one sub-field of a bit field ("booleans", "antivalents").
struct Field {
  std::string Name;  // the name the value is looked up under; may be empty
  std::string Type;  // an AMQP 1.0 type name, "enum", "booleans", "antivalents", "boolean" or "antivalent"
  std::string Description;
  std::vector<Field> Fields;  // the sub-fields of a bit field, lowest bits first
  std::vector<EnumValue> Enum;
  YamlMapping Metadata;

  // Whether Type is one of kAmqp10PrimitiveTypes (exact, case-sensitive).
  bool HasPrimitiveType() const;
};

struct Header {
  std::string Identifier;    // sent as the body's "enumeration" value
  std::string RollingStock;  // checked for presence only
  std::string Version;       // version of the content; checked for presence only
};

struct EnumerationV1 {
  std::string Version;  // of the file format: "1.0.0"
  enumeration_files::Header Header;
  YamlMapping Metadata;
  std::vector<Field> Fields;  // in payload order
};

template <class V>
void DescribeFields(V& v, EnumValue& e) {
  v.Field("name", e.Name);
  v.Field("value", e.Value);
}

template <class V>
void DescribeFields(V& v, Field& f) {
  v.Field("name", f.Name);
  v.Field("type", f.Type);
  v.Field("description", f.Description);
  v.Field("fields", f.Fields);
  v.Field("enum", f.Enum);
  v.Field("metadata", f.Metadata);
}

template <class V>
void DescribeFields(V& v, Header& h) {
  v.Field("identifier", h.Identifier);
  v.Field("rollingstock", h.RollingStock);
  v.Field("version", h.Version);
}

template <class V>
void DescribeFields(V& v, EnumerationV1& e) {
  v.Field("version", e.Version);
  v.Field("header", e.Header);
  v.Field("metadata", e.Metadata);
  v.Field("fields", e.Fields);
}

// Reads `source` to its end (its read error is returned unchanged) and decodes the YAML text strictly: a
// key the record does not know (at any depth), a key written twice in one mapping and a value of the wrong
// kind fail with "unmarshalling error: <reason>". The result is not validated.
base::Result<EnumerationV1> Parse(base::ByteSource& source);
base::Result<EnumerationV1> Parse(std::string_view text);

// The first failure of: format version not "1.0.0", empty header identifier, empty header rolling stock,
// empty header version. Field types and names are checked only when a payload is built.
base::Result<void> Validate(const EnumerationV1& enumeration);

// The field in its default text form for log lines, every member in declaration order:
// "{door_state enum Door [] [{closed 0} {open 1}] map[]}".
std::string FieldText(const Field& field);

}  // namespace platform::amqp::enumeration_files
