#include "platform/amqp/enumeration_files/enumeration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::amqp::enumeration_files {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kDemo = R"(version: 1.0.0
header:
  identifier: demo_counters
  rollingstock: unit_type_a
  version: 3
metadata:
  owner: fleet
  tags: [a, b]
  nested: {x: 1}
fields:
  - name: brake_cycles
    type: uint
    description: Brake cycles since commissioning
  - name: door_state
    type: enum
    enum:
      - name: closed
        value: 0
      - name: open
        value: 1
  - type: booleans
    metadata: {unit: none}
    fields:
      - name: lamp_left
        type: boolean
      - name: lamp_right
        type: boolean
)";

TEST(ParseTest, ReadsEveryPartOfAFile) {
  auto parsed = Parse(kDemo);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->version, "1.0.0");
  EXPECT_EQ(parsed->header.identifier, "demo_counters");
  EXPECT_EQ(parsed->header.rolling_stock, "unit_type_a");
  EXPECT_EQ(parsed->header.version, "3");
  ASSERT_EQ(parsed->metadata.node.kind, config::Node::Kind::kMapping);
  ASSERT_EQ(parsed->metadata.node.members.size(), 3u);
  EXPECT_EQ(parsed->metadata.node.Find("tags")->items.size(), 2u);

  ASSERT_EQ(parsed->fields.size(), 3u);
  const Field& cycles = parsed->fields[0];
  EXPECT_EQ(cycles.name, "brake_cycles");
  EXPECT_EQ(cycles.type, "uint");
  EXPECT_EQ(cycles.description, "Brake cycles since commissioning");
  EXPECT_TRUE(cycles.fields.empty());
  EXPECT_EQ(cycles.metadata.node.kind, config::Node::Kind::kNull);

  const Field& door = parsed->fields[1];
  ASSERT_EQ(door.enum_values.size(), 2u);
  EXPECT_EQ(door.enum_values[1].name, "open");
  EXPECT_EQ(door.enum_values[1].value, 1);

  const Field& lamps = parsed->fields[2];
  EXPECT_EQ(lamps.name, "");
  ASSERT_EQ(lamps.fields.size(), 2u);
  EXPECT_EQ(lamps.fields[0].name, "lamp_left");
  EXPECT_EQ(lamps.fields[1].type, "boolean");
  EXPECT_TRUE(Validate(*parsed));
}

TEST(ParseTest, TextTakesScalarsAsWritten) {
  auto parsed = Parse("version: 1.0\nheader: {identifier: 12, rollingstock: true, version: 3.10}\n");
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->version, "1.0");
  EXPECT_EQ(parsed->header.identifier, "12");
  EXPECT_EQ(parsed->header.rolling_stock, "true");
  EXPECT_EQ(parsed->header.version, "3.10");
}

TEST(ParseTest, EmptyAndAbsentPartsStayEmpty) {
  for (std::string_view text : {"", "version: 1.0.0\nfields:\n", "version: 1.0.0\nfields: []\nmetadata:\n"}) {
    auto parsed = Parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().Text();
    EXPECT_TRUE(parsed->fields.empty());
    EXPECT_EQ(parsed->metadata.node.kind, config::Node::Kind::kNull);
  }
}

TEST(ParseTest, StrictDecodingErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      // Unknown keys at every depth; keys match exactly.
      {"version: 1.0.0\nfield: []\n", "unmarshalling error: cannot decode 'field': unknown key"},
      {"Version: 1.0.0\n", "unmarshalling error: cannot decode 'Version': unknown key"},
      {"header: {identifier: a, owner: b}\n",
       "unmarshalling error: cannot decode 'header.owner': unknown key"},
      {"fields:\n  - name: a\n    typ: uint\n",
       "unmarshalling error: cannot decode 'fields[0].typ': unknown key"},
      {"fields:\n  - type: booleans\n    fields:\n      - {name: a, type: boolean, bit: 0}\n",
       "unmarshalling error: cannot decode 'fields[0].fields[0].bit': unknown key"},
      {"fields:\n  - type: enum\n    enum: [{name: a, value: 1, label: x}]\n",
       "unmarshalling error: cannot decode 'fields[0].enum[0].label': unknown key"},
      // Values of the wrong kind.
      {"fields: brake_cycles\n", "unmarshalling error: cannot decode 'fields': expected a list, got a text"},
      {"fields: {name: a}\n", "unmarshalling error: cannot decode 'fields': expected a list, got a mapping"},
      {"header: [a]\n", "unmarshalling error: cannot decode 'header': expected a mapping, got a list"},
      {"version: [1]\n", "unmarshalling error: cannot decode 'version': expected a text, got a list"},
      {"fields:\n  - name: {a: b}\n",
       "unmarshalling error: cannot decode 'fields[0].name': expected a text, got a mapping"},
      {"fields:\n  - enum: [{value: \"1\"}]\n",
       "unmarshalling error: cannot decode 'fields[0].enum[0].value': expected an integer, got a text"},
      {"fields:\n  - enum: [{value: 1.5}]\n",
       "unmarshalling error: cannot decode 'fields[0].enum[0].value': expected an integer, got a number"},
      {"metadata: free text\n",
       "unmarshalling error: cannot decode 'metadata': expected a mapping, got a text"},
      {"fields:\n  - metadata: [a]\n",
       "unmarshalling error: cannot decode 'fields[0].metadata': expected a mapping, got a list"},
      {"- version: 1.0.0\n", "unmarshalling error: cannot decode '': expected a mapping, got a list"},
      // Duplicate keys, at the top and inside a field.
      {"version: 1.0.0\nversion: 1.0.0\n",
       "unmarshalling error: yaml: line 2: mapping key \"version\" already defined at line 1"},
      {"fields:\n  - name: a\n    name: b\n",
       "unmarshalling error: yaml: line 3: mapping key \"name\" already defined at line 2"},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().Text(), c.error) << c.text;
  }
}

TEST(ParseTest, MalformedYaml) {
  auto parsed = Parse("fields: [a, b\nversion: 1\n");
  ASSERT_FALSE(parsed);
  EXPECT_THAT(parsed.error().Text(), StartsWith("unmarshalling error: yaml: line "));
}

class FailingSource final : public base::ByteSource {
 public:
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    if (!sent_) {
      sent_ = true;
      const std::string_view text = "version: 1.0.0\n";
      text.copy(buffer.data(), text.size());
      return text.size();
    }
    return base::Fail("read /x.yml: input/output error");
  }

 private:
  bool sent_ = false;
};

TEST(ParseTest, ReadsAStreamToItsEnd) {
  base::StringSource source(kDemo, 7);
  auto parsed = Parse(source);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->fields.size(), 3u);

  FailingSource failing;
  auto failed = Parse(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "read /x.yml: input/output error");
}

TEST(ValidateTest, FirstFailureWins) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: valid
  };
  const Case cases[] = {
      {"version: 1.0.0\nheader: {identifier: i, rollingstock: r, version: v}\n", ""},
      {"version: 1.0\nheader: {identifier: i, rollingstock: r, version: v}\n",
       "validation failure, only version 1.0.0 is supported"},
      {"header: {identifier: i, rollingstock: r, version: v}\n",
       "validation failure, only version 1.0.0 is supported"},
      {"version: 1.0.0\n", "validation failure, identifier missing"},
      {"version: 1.0.0\nheader: {identifier: \"\", rollingstock: r, version: v}\n",
       "validation failure, identifier missing"},
      {"version: 1.0.0\nheader: {identifier: i, version: v}\n", "validation failure, rollingstock missing"},
      {"version: 1.0.0\nheader: {identifier: i, rollingstock: r}\n",
       "validation failure, version metadata missing"},
      // Field types are not checked at load time.
      {"version: 1.0.0\nheader: {identifier: i, rollingstock: r, version: v}\nfields: [{type: Uint}]\n", ""},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.text);
    ASSERT_TRUE(parsed) << c.text << parsed.error().Text();
    auto valid = Validate(*parsed);
    if (c.error.empty()) {
      EXPECT_TRUE(valid) << c.text << valid.error().Text();
    } else {
      ASSERT_FALSE(valid) << c.text;
      EXPECT_EQ(valid.error().Text(), c.error) << c.text;
    }
  }
}

Field OfType(std::string_view type) {
  Field field;
  field.type = type;
  return field;
}

TEST(FieldTest, HasPrimitiveTypeIsExact) {
  for (std::string_view type : kAmqp10PrimitiveTypes) {
    EXPECT_TRUE(OfType(type).HasPrimitiveType()) << type;
  }
  for (std::string_view type : {"enum", "booleans", "antivalents", "boolean ", "Uint", "antivalent", ""}) {
    EXPECT_FALSE(OfType(type).HasPrimitiveType()) << type;
  }
}

TEST(FieldTest, DefaultTextForm) {
  auto parsed = Parse(kDemo);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(FieldText(parsed->fields[0]), "{brake_cycles uint Brake cycles since commissioning [] [] map[]}");
  EXPECT_EQ(FieldText(parsed->fields[1]), "{door_state enum  [] [{closed 0} {open 1}] map[]}");
  EXPECT_EQ(
      FieldText(parsed->fields[2]),
      "{ booleans  [{lamp_left boolean  [] [] map[]} {lamp_right boolean  [] [] map[]}] [] map[unit:none]}");
}

}  // namespace
}  // namespace platform::amqp::enumeration_files
