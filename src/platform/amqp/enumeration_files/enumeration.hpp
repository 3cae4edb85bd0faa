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
  std::string name;
  std::int64_t value = 0;
};

// One element of the payload list, or one sub-field of a bit field ("booleans", "antivalents").
struct Field {
  std::string name;  // the name the value is looked up under; may be empty
  std::string type;  // an AMQP 1.0 type name, "enum", "booleans", "antivalents", "boolean" or "antivalent"
  std::string description;
  std::vector<Field> fields;  // the sub-fields of a bit field, lowest bits first
  std::vector<EnumValue> enum_values;
  YamlMapping metadata;

  // Whether Type is one of kAmqp10PrimitiveTypes (exact, case-sensitive).
  bool HasPrimitiveType() const;
};

struct Header {
  std::string identifier;     // sent as the body's "enumeration" value
  std::string rolling_stock;  // checked for presence only
  std::string version;        // version of the content; checked for presence only
};

struct EnumerationV1 {
  std::string version;  // of the file format: "1.0.0"
  enumeration_files::Header header;
  YamlMapping metadata;
  std::vector<Field> fields;  // in payload order
};

template <class V>
void DescribeFields(V& v, EnumValue& e) {
  v.Field("name", e.name);
  v.Field("value", e.value);
}

template <class V>
void DescribeFields(V& v, Field& f) {
  v.Field("name", f.name);
  v.Field("type", f.type);
  v.Field("description", f.description);
  v.Field("fields", f.fields);
  v.Field("enum", f.enum_values);
  v.Field("metadata", f.metadata);
}

template <class V>
void DescribeFields(V& v, Header& h) {
  v.Field("identifier", h.identifier);
  v.Field("rollingstock", h.rolling_stock);
  v.Field("version", h.version);
}

template <class V>
void DescribeFields(V& v, EnumerationV1& e) {
  v.Field("version", e.version);
  v.Field("header", e.header);
  v.Field("metadata", e.metadata);
  v.Field("fields", e.fields);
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
