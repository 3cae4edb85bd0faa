/*
 * Exercises CalculateBitfield through in-memory lookups, comparing packed bytes, nulls and exact
 * error texts. The helpers build a field whose sub-fields are s0, s1 and so on, and a map that
 * gives the i-th value to the i-th name, so a table row lists only its values in bit order. Tests
 * that need other names, mixed types or a record of the lookups build their fields by hand.
 */
#include "platform/amqp/builders/bitfield.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/amqp_builders_support.hpp"

namespace platform::amqp::builders {
namespace {

using ::testing::ElementsAre;
using testing::FailingLookup;
using testing::LookupIn;
using testing::MakeField;

// A bit field of `type` whose sub-fields, named s0, s1 ..., all have `sub_type`.
Field BitField(std::string type, std::string sub_type, std::size_t count) {
  std::vector<Field> sub_fields;
  for (std::size_t i = 0; i < count; ++i) sub_fields.push_back(MakeField("s" + std::to_string(i), sub_type));
  return MakeField("bits", std::move(type), std::move(sub_fields));
}

// The count may exceed what fits a byte, which the error cases use: Booleans(9) and Antivalents(5)
// are one over capacity.
Field Booleans(std::size_t count) { return BitField("booleans", "boolean", count); }
Field Antivalents(std::size_t count) { return BitField("antivalents", "antivalent", count); }

// The keys must match the names given by BitField. The vector is taken by value and then moved
// from, so a const table row can be passed and stays intact.
std::map<std::string, Value> Values(std::vector<Value> values) {
  std::map<std::string, Value> named;
  for (std::size_t i = 0; i < values.size(); ++i) named["s" + std::to_string(i)] = std::move(values[i]);
  return named;
}

TEST(BitfieldTest, WorkedExamples) {
  const Field booleans = MakeField(
      "lamps", "booleans", {MakeField("a", "boolean"), MakeField("b", "boolean"), MakeField("c", "boolean")});
  // a at bit 0 and c at bit 2 are true: 1 + 4 = 5.
  auto five = CalculateBitfield(booleans, LookupIn({{"a", "1"}, {"b", "false"}, {"c", "T"}}));
  ASSERT_TRUE(five) << five.error().Text();
  EXPECT_EQ(*five, Value(std::uint8_t{5}));

  const Field antivalents =
      MakeField("states", "antivalents",
                {MakeField("p", "antivalent"), MakeField("q", "antivalent"), MakeField("r", "antivalent")});
  // p takes bits 0 and 1, q bits 2 and 3, r bits 4 and 5: 2 + (1 << 2) + (3 << 4) = 54.
  auto fifty_four = CalculateBitfield(antivalents, LookupIn({{"p", "2"}, {"q", "1"}, {"r", "3"}}));
  ASSERT_TRUE(fifty_four) << fifty_four.error().Text();
  EXPECT_EQ(*fifty_four, Value(std::uint8_t{54}));

  std::vector<std::string> asked;
  // q is left out of the map, so the result is null although p and r have values.
  auto null = CalculateBitfield(antivalents, LookupIn({{"p", "2"}, {"r", "3"}}, &asked));
  ASSERT_TRUE(null) << null.error().Text();
  EXPECT_TRUE(null->IsNull());
  EXPECT_THAT(asked, ElementsAre("p", "q"));  // r is not looked at
}

TEST(BitfieldTest, Values) {
  struct Case {
    std::string_view name;
    Field field;
    std::vector<Value> values;
    Value result;
  };
  // The expected bytes follow the shifts. The bytes 0 and 1 as booleans set only bit 1, giving 2;
  // "127" and "-128" keep the low bits 11 and 00, giving 3; the byte 6 keeps 10, which with true
  // in the next place gives 2 + 4 = 6. With no sub-fields the loop does not run and the result is
  // the byte 0, not null.
  const Case cases[] = {
      {"all eight booleans",
       Booleans(8),
       {"t", "TRUE", "true", "True", "1", "T", "t", "1"},
       std::uint8_t{255}},
      {"false spellings", Booleans(6), {"0", "f", "F", "FALSE", "false", "False"}, std::uint8_t{0}},
      {"native booleans", Booleans(3), {true, false, true}, std::uint8_t{5}},
      {"bytes 0 and 1 as booleans", Booleans(2), {std::uint8_t{0}, std::uint8_t{1}}, std::uint8_t{2}},
      {"number texts 0 and 1 as booleans", Booleans(2), {"+1", "-0"}, std::uint8_t{1}},
      {"high bits stay clear", Booleans(1), {"1"}, std::uint8_t{1}},
      {"no sub-fields", Booleans(0), {}, std::uint8_t{0}},
      {"four antivalents", Antivalents(4), {"3", "3", "3", "3"}, std::uint8_t{255}},
      {"negative antivalent in two's complement", Antivalents(2), {"-1", "-2"}, std::uint8_t{3 | (2 << 2)}},
      {"only the two lowest bits", Antivalents(2), {"127", "-128"}, std::uint8_t{3}},
      {"boolean spellings in antivalents", Antivalents(3), {"T", "false", "1"}, std::uint8_t{1 | (1 << 4)}},
      {"native values in antivalents",
       Antivalents(3),
       {std::uint8_t{6}, true, false},
       std::uint8_t{2 | (1 << 2)}},
      {"a null value counts as none", Booleans(2), {"1", Value()}, Value()},
  };
  for (const Case& c : cases) {
    auto result = CalculateBitfield(c.field, LookupIn(Values(c.values)));
    // A failed ASSERT leaves the test, so *result is not read from an error; the case name tells
    // which row stopped it.
    ASSERT_TRUE(result) << c.name << ": " << result.error().Text();
    EXPECT_EQ(*result, c.result) << c.name;
  }
}

TEST(BitfieldTest, Errors) {
  struct Case {
    Field field;
    std::vector<Value> values;
    std::string_view error;
  };
  // Type names are matched exactly, so "Booleans" is refused. The two oversize rows need no values
  // because the size is checked before the first lookup. "2" fails for a boolean though an
  // antivalent would take it, and the message names s1, the sub-field it belongs to. The int8 and
  // float values are neither text, unsigned byte nor boolean, so Read has no branch for them.
  const Case cases[] = {
      {BitField("uint", "boolean", 1),
       {"1"},
       "only booleans or antivalents can be compressed to a bitfield, not uint"},
      {BitField("Booleans", "boolean", 1),
       {"1"},
       "only booleans or antivalents can be compressed to a bitfield, not Booleans"},
      {Booleans(9), {}, "too many fields; booleans field with length 9 will not fit in uint8"},
      {Antivalents(5), {}, "too many fields; antivalents field with length 5 will not fit in uint8"},
      {BitField("antivalents", "boolean", 1),
       {"1"},
       "antivalents can only contain antivalent type fields, not boolean type fields"},
      {BitField("booleans", "antivalent", 1),
       {"1"},
       "booleans can only contain boolean type fields, not antivalent type fields"},
      {Booleans(1), {"yes"}, "error parsing type for 's0': parsing \"yes\": invalid syntax"},
      {Antivalents(1), {"128"}, "error parsing type for 's0': parsing \"128\": value out of range"},
      {Antivalents(1), {" 1"}, "error parsing type for 's0': parsing \" 1\": invalid syntax"},
      {Booleans(2), {"1", "2"}, "error parsing type for 's1': value 2 is not a boolean (0 or 1)"},
      {Booleans(1), {"-1"}, "error parsing type for 's0': value -1 is not a boolean (0 or 1)"},
      {Booleans(1), {std::uint8_t{4}}, "error parsing type for 's0': value 4 is not a boolean (0 or 1)"},
      {Antivalents(1), {std::int8_t{1}}, "there currently exists no function to parse this type"},
      {Booleans(1), {1.0f}, "there currently exists no function to parse this type"},
  };
  for (const Case& c : cases) {
    auto result = CalculateBitfield(c.field, LookupIn(Values(c.values)));
    // error() is read next, so an unexpected success must end the test here.
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error().Text(), c.error);
  }
}

TEST(BitfieldTest, SubFieldTypeIsCheckedOnlyWhenReached) {
  // The first sub-field has no value: the bit field is null before the wrong second type is seen.
  const Field field = MakeField("bits", "booleans", {MakeField("a", "boolean"), MakeField("b", "uint")});
  // Were the sub-field types checked ahead of the loop, this call would fail instead of giving
  // null.
  auto result = CalculateBitfield(field, LookupIn({}));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->IsNull());
}

TEST(BitfieldTest, LookupError) {
  // The lookup's own text must stay at the end of the message, after the prefix that names the
  // sub-field.
  auto result = CalculateBitfield(Booleans(1), FailingLookup("store closed"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "error retrieving value for s0: store closed");
}

}  // namespace
}  // namespace platform::amqp::builders
