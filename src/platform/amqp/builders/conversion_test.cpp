/*
 * Feeds small enumeration files built in memory to MakeEnumerationList, with a lookup that answers
 * from a given table or fails with a given text, and compares the resulting values, error texts
 * and log lines with exact expectations. Most tests go through Convert, which wraps one field in a
 * file and takes its one value out again; tests about several fields or whole-list errors call
 * MakeEnumerationList themselves, and the last one calls the typing helpers directly. The fixture
 * captures the log, so a test can also require that nothing was logged.
 */
#include "platform/amqp/builders/conversion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/amqp_builders_support.hpp"

namespace platform::amqp::builders {
namespace {

using ::testing::ElementsAre;
using testing::FailingLookup;
using ::testing::IsEmpty;
using testing::LogEntry;
using testing::LookupIn;
using testing::MakeField;

// The version and identifier are the same in each file, since the tests vary only the fields.
EnumerationV1 FileWith(std::vector<Field> fields) {
  EnumerationV1 file;
  file.version = "1.0.0";
  file.header.identifier = "demo";
  file.fields = std::move(fields);
  return file;
}

// The one element that a file with just `field` yields for `value`.
base::Result<Value> Convert(const Field& field, Value value) {
  // The table is keyed by the field's own name, so the lookup finds `value` whatever the field is
  // called.
  auto list = MakeEnumerationList(FileWith({field}), LookupIn({{field.name, std::move(value)}}));
  if (!list) return base::Fail(list.error());
  // ASSERT_EQ cannot be used here, because it returns without a value and this function must
  // return a Result. A wrong size is recorded as a failure and the function goes on to at(0).
  EXPECT_EQ(list->size(), 1u);
  return list->at(0);
}

class ConversionTest : public testing::LogCaptureTest {};

TEST_F(ConversionTest, TextIsParsedIntoTheTypesKind) {
  struct Case {
    std::string_view type, text;
    Value result;
  };
  // Each expected result is built with the C++ type that belongs to the AMQP type, such as uint8_t
  // for "ubyte". The integer rows sit mostly at the limits of their width. Floating-point text may
  // also be hexadecimal, where "0x1p-2" is 1 * 2^-2 = 0.25, or name an infinity in either case. A
  // "null" field drops its text and gives null.
  const Case cases[] = {
      {"byte", "-128", std::int8_t{-128}},
      {"byte", "+7", std::int8_t{7}},
      {"short", "-32768", std::int16_t{-32768}},
      {"int", "2147483647", std::int32_t{2147483647}},
      {"long", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"ubyte", "255", std::uint8_t{255}},
      {"ushort", "65535", std::uint16_t{65535}},
      {"uint", "4294967295", std::uint32_t{4294967295u}},
      {"ulong", "18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"float", "1.5", 1.5f},
      {"float", "0.1", 0.1f},
      {"float", "-Inf", -std::numeric_limits<float>::infinity()},
      {"double", "0x1p-2", 0.25},
      {"double", "1e-3", 1e-3},
      {"double", "INFINITY", std::numeric_limits<double>::infinity()},
      {"string", "hello", "hello"},
      {"symbol", "hello", "hello"},
      {"null", "something", Value()},
  };
  for (const Case& c : cases) {
    auto value = Convert(MakeField("v", std::string(c.type)), std::string(c.text));
    ASSERT_TRUE(value) << c.type << " " << c.text << ": " << value.error().Text();
    EXPECT_EQ(*value, c.result) << c.type << " " << c.text;
  }
  // NaN compares unequal to itself, so it cannot be a row of the table; the kind and std::isnan
  // are checked instead.
  auto nan = Convert(MakeField("v", "float"), "nan");
  ASSERT_TRUE(nan && nan->Is<float>());
  EXPECT_TRUE(std::isnan(*nan->Get<float>()));
  // Text of a "string" or "symbol" field is taken as it is, without any log line.
  EXPECT_THAT(Logged("error"), IsEmpty());
}

TEST_F(ConversionTest, TextThatDoesNotParse) {
  struct Case {
    std::string_view type, text, error;
  };
  // Numbers just past a limit stand beside malformed text, and both give the same message.
  // 18446744073709551616 is 2^64, one more than a uint64 holds; 1e39 exceeds the largest float
  // (about 3.4e38) and 1e309 the largest double (about 1.8e308). A leading "+" is refused for
  // "ubyte", although "+7" is accepted for "byte".
  const Case cases[] = {
      {"ushort", "70000", "failed to parse string '70000' as uint16"},
      {"ushort", " 5", "failed to parse string ' 5' as uint16"},
      {"ubyte", "+1", "failed to parse string '+1' as uint8"},
      {"uint", "-1", "failed to parse string '-1' as uint32"},
      {"ulong", "18446744073709551616", "failed to parse string '18446744073709551616' as uint64"},
      {"byte", "128", "failed to parse string '128' as int8"},
      {"short", "1_000", "failed to parse string '1_000' as int16"},
      {"int", "0x10", "failed to parse string '0x10' as int32"},
      {"long", "", "failed to parse string '' as int64"},
      {"float", "1e39", "failed to parse string '1e39' as float32"},
      {"float", "one", "failed to parse string 'one' as float32"},
      {"double", "1e309", "failed to parse string '1e309' as float64"},
  };
  for (const Case& c : cases) {
    auto value = Convert(MakeField("v", std::string(c.type)), std::string(c.text));
    ASSERT_FALSE(value) << c.type << " " << c.text;
    // The prefix is the same for each type, so the table holds only the parser's own part of the
    // text.
    EXPECT_EQ(value.error().Text(),
              fmt::format("error handling primitive type: error parsing type for 'v': {}", c.error));
  }
}

TEST_F(ConversionTest, NestedErrorText) {
  auto list =
      MakeEnumerationList(FileWith({MakeField("brake_cycles", "uint")}), LookupIn({{"brake_cycles", "abc"}}));
  ASSERT_FALSE(list);
  // The text grows from the inside out: the parser's message, then the field's name, then the
  // group of types that was being handled. A change of wording at one layer shows up in the other
  // tests that compare whole texts.
  EXPECT_EQ(
      list.error().Text(),
      "error handling primitive type: error parsing type for 'brake_cycles': failed to parse string 'abc' as "
      "uint32");
  // The assertion that failed before parsing is logged at debug level, with the field in its text form.
  EXPECT_THAT(Logged(),
              ElementsAre(LogEntry{"debug",
                                   "failed to assert type for field {brake_cycles uint  [] [] map[]}. "
                                   "attempting to parse instead.",
                                   ""}));
}

TEST_F(ConversionTest, TextWithoutAParserIsSentAsTextAndLogged) {
  for (std::string_view type : {"timestamp", "boolean", "char", "uuid", "binary", "list", "map", "array"}) {
    // These types have no conversion from text, which is no error to the caller: the value
    // succeeds and stays a string.
    auto value = Convert(MakeField("ts", std::string(type)), "1700000000000");
    ASSERT_TRUE(value) << type << ": " << value.error().Text();
    EXPECT_EQ(*value, Value("1700000000000")) << type;
  }
  // The capture collects over the whole loop, one error line for each of the eight types, and the
  // first belongs to "timestamp". The count is taken before the conversion below can add another
  // line.
  EXPECT_EQ(Logged("error").size(), 8u);
  EXPECT_EQ(Logged("error").front(),
            "AMQP type 'timestamp' in field 'ts' was unexpected in a counters message. Returning "
            "1700000000000 without "
            "casting");

  // For a field of its own, "1" is not turned into true. Inside a "booleans" field the same text
  // does count as a set bit, as the example file further down shows.
  auto one = Convert(MakeField("flag", "boolean"), "1");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, Value("1"));
}

TEST_F(ConversionTest, DecimalTypesPassValuesOnUnchanged) {
  auto text = Convert(MakeField("d", "decimal64"), "1.25");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, Value("1.25"));
  auto number = Convert(MakeField("d", "decimal128"), std::int32_t{7});
  ASSERT_TRUE(number);
  EXPECT_EQ(*number, Value(std::int32_t{7}));
  // Logged() without a level holds debug lines too, so the exact match also shows that decimal
  // types write no "failed to assert" line, unlike text given to a "uint" field.
  EXPECT_THAT(Logged(),
              ElementsAre(LogEntry{"error",
                                   "AMQP type 'decimal64' in field 'd' is currently unsupported, returning "
                                   "value 1.25 without casting",
                                   ""},
                          LogEntry{"error",
                                   "AMQP type 'decimal128' in field 'd' is currently unsupported, returning "
                                   "value 7 without casting",
                                   ""}));
}

TEST_F(ConversionTest, NativeValuesOfTheExpectedKindPassAsTheyAre) {
  struct Case {
    std::string_view type;
    Value value;
  };
  // The table fixes which kind belongs to which AMQP type where the names don't tell: "char" takes
  // an int32, "timestamp" a uint64, and "list" and "array" both take a List.
  const Case cases[] = {
      {"boolean", true},
      {"ubyte", std::uint8_t{1}},
      {"ushort", std::uint16_t{2}},
      {"uint", std::uint32_t{3}},
      {"ulong", std::uint64_t{4}},
      {"byte", std::int8_t{-5}},
      {"short", std::int16_t{-6}},
      {"int", std::int32_t{-7}},
      {"long", std::int64_t{-8}},
      {"float", 1.5f},
      {"double", 2.5},
      {"char", std::int32_t{65}},
      {"timestamp", std::uint64_t{1700000000000}},
      {"uuid", Uuid{{1, 2, 3}}},
      {"binary", Binary{"\x01\x02"}},
      {"list", List{1, "a"}},
      {"array", List{}},
      {"map", Map{{"k", 1}}},
  };
  for (const Case& c : cases) {
    auto value = Convert(MakeField("v", std::string(c.type)), c.value);
    ASSERT_TRUE(value) << c.type << ": " << value.error().Text();
    EXPECT_EQ(*value, c.value) << c.type;
  }
  // A value of the right kind is accepted by the first assertion, so not even the debug line about
  // parsing appears.
  EXPECT_THAT(Logged(), IsEmpty());
}

TEST_F(ConversionTest, NativeValuesOfAnotherKindFail) {
  struct Case {
    std::string_view type;
    Value value;
  };
  // Kinds must match exactly, even when the number would fit: a uint64 of 3 is refused for "uint"
  // and a float for "double". A "symbol" field expects a string and refuses a Symbol. As none of
  // these values is text, parsing cannot rescue them.
  const Case cases[] = {
      {"uint", std::uint64_t{3}},  {"int", std::int64_t{3}}, {"double", 1.5f},
      {"string", std::int32_t{1}}, {"symbol", Symbol{"s"}},  {"boolean", std::uint8_t{1}},
  };
  for (const Case& c : cases) {
    auto value = Convert(MakeField("v", std::string(c.type)), c.value);
    ASSERT_FALSE(value) << c.type;
    EXPECT_EQ(
        value.error().Text(),
        "error handling primitive type: error parsing type for 'v': there currently exists no function to "
        "parse this type");
  }
}

TEST_F(ConversionTest, Enumerations) {
  const Field door = MakeField("door", "enum");
  struct Case {
    Value value;
    Value result;
  };
  // Text is limited to the range of a uint8 but comes out as a uint64, so "255" gives uint64 255,
  // while a native uint8 keeps its own kind. Receivers can thus see two kinds for one field.
  const Case cases[] = {
      {"255", std::uint64_t{255}},
      {"0", std::uint64_t{0}},
      {std::uint8_t{3}, std::uint8_t{3}},
  };
  for (const Case& c : cases) {
    auto value = Convert(door, c.value);
    ASSERT_TRUE(value) << value.error().Text();
    EXPECT_EQ(*value, c.result);
  }
  // "-1" is a syntax error and not a range error, because unsigned text may carry no sign. A
  // native int32 is refused with a text that lacks the field's name, unlike the three parse
  // failures.
  const std::pair<Value, std::string_view> failures[] = {
      {"256", "error handling enum type: error parsing type for 'door': parsing \"256\": value out of range"},
      {"-1", "error handling enum type: error parsing type for 'door': parsing \"-1\": invalid syntax"},
      {"open", "error handling enum type: error parsing type for 'door': parsing \"open\": invalid syntax"},
      {std::int32_t{1}, "error handling enum type: there currently exists no function to parse this type"},
  };
  for (const auto& [value, error] : failures) {
    auto result = Convert(door, value);
    ASSERT_FALSE(result) << error;
    EXPECT_EQ(result.error().Text(), error);
  }
}

TEST_F(ConversionTest, UnknownNamesGiveNull) {
  const EnumerationV1 file =
      FileWith({MakeField("a", "uint"), MakeField("b", "enum"),
                MakeField("c", "booleans", {MakeField("c0", "boolean")}), MakeField("d", "string")});
  // Only "d" is in the table, and its value is null; "a", "b" and "c0" are not found.
  auto list = MakeEnumerationList(file, LookupIn({{"d", Value()}}));
  ASSERT_TRUE(list) << list.error().Text();
  // Each field still takes its place in the list, so later values keep their positions. A
  // "booleans" field whose only member is unknown gives null, not 0.
  EXPECT_EQ(*list, (List{Value(), Value(), Value(), Value()}));
}

TEST_F(ConversionTest, ExampleFileGivesOneTypedValuePerField) {
  const EnumerationV1 file = FileWith(
      {MakeField("brake_cycles", "uint"), MakeField("door_state", "enum"),
       MakeField("", "booleans", {MakeField("lamp_left", "boolean"), MakeField("lamp_right", "boolean")})});
  auto list = MakeEnumerationList(
      file,
      LookupIn({{"brake_cycles", "1234"}, {"door_state", "1"}, {"lamp_left", "0"}, {"lamp_right", "1"}}));
  ASSERT_TRUE(list) << list.error().Text();
  // Four lookups give three values, because the two lamps share one byte. The first member is bit
  // 0 and the second bit 1, so left 0 and right 1 make 0 * 1 + 1 * 2 = 2.
  EXPECT_EQ(*list, (List{std::uint32_t{1234}, std::uint64_t{1}, std::uint8_t{2}}));

  // This lookup fails on use, so success shows that a file without fields asks for nothing.
  auto empty = MakeEnumerationList(FileWith({}), FailingLookup("never asked"));
  ASSERT_TRUE(empty);
  EXPECT_THAT(*empty, IsEmpty());
}

TEST_F(ConversionTest, FieldErrorsEndTheList) {
  struct Case {
    std::vector<Field> fields;
    std::string_view error;
  };
  // Type names are case-sensitive, so "Uint" is unknown. In the first two rows "a" converts well,
  // yet its value is lost, since one bad field fails the whole list. "antivalent" is valid only as
  // a member of "antivalents", and nine members are one more than the eight bits of a uint8.
  const Case cases[] = {
      {{MakeField("a", "uint"), MakeField("b", "Uint")}, "unsupported field type Uint"},
      {{MakeField("a", "uint"), MakeField("b", "")}, "unsupported field type "},
      {{MakeField("a", "antivalent")}, "unsupported field type antivalent"},
      {{MakeField("bits", "booleans", std::vector<Field>(9, MakeField("x", "boolean")))},
       "error during value conversion of booleans field: too many fields; booleans field with length 9 will "
       "not "
       "fit in uint8"},
      {{MakeField("bits", "antivalents", {MakeField("x", "boolean")})},
       "error during value conversion of antivalents field: antivalents can only contain antivalent type "
       "fields, "
       "not boolean type fields"},
  };
  for (const Case& c : cases) {
    // One table serves all rows and answers "1" for "a" and "x", so the errors come from the types
    // and shapes of the fields and not from absent values.
    auto list = MakeEnumerationList(FileWith(c.fields), LookupIn({{"a", "1"}, {"x", "1"}}));
    ASSERT_FALSE(list) << c.error;
    EXPECT_EQ(list.error().Text(), c.error);
  }
}

TEST_F(ConversionTest, LookupErrorsAreWrapped) {
  // Each group of types wraps the lookup's error in its own words. For "booleans" the text names
  // the member "a0" that was looked up, not the enclosing field "a".
  const std::pair<Field, std::string_view> cases[] = {
      {MakeField("a", "uint"),
       "error handling primitive type: error retrieving measurement 'a': store closed"},
      {MakeField("a", "enum"), "error handling enum type: error retrieving measurement 'a': store closed"},
      {MakeField("a", "booleans", {MakeField("a0", "boolean")}),
       "error during value conversion of booleans field: error retrieving value for a0: store closed"},
  };
  for (const auto& [field, error] : cases) {
    auto list = MakeEnumerationList(FileWith({field}), FailingLookup("store closed"));
    ASSERT_FALSE(list) << error;
    EXPECT_EQ(list.error().Text(), error);
  }
}

TEST_F(ConversionTest, HelpersOnTheirOwn) {
  // "u32" is not an AMQP type name. Asserting and parsing name the field and the type in their
  // errors, while VerifyType gives only its general text.
  const Field odd = MakeField("v", "u32");
  auto asserted = AssertPrimitiveType(odd, std::uint32_t{1});
  ASSERT_FALSE(asserted);
  EXPECT_EQ(asserted.error().Text(), "field 'v' has an unknown AMQP type: u32");
  auto parsed = ParseStringWithAmqpType(odd, "1");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().Text(), "field 'v' has an unknown AMQP type: u32");
  auto verified = VerifyType(odd, 1.5);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().Text(), "there currently exists no function to parse this type");

  const Field count = MakeField("count", "uint");
  // Null passes the assertion for a type and comes back as null, so a value that is absent is not
  // a mismatch.
  auto null = AssertOrErr<std::uint32_t>(count, Value());
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->IsNull());
  // AssertOrErr only compares kinds and never parses: "12" fails here although it is valid text
  // for a "uint" field.
  auto mismatch = AssertOrErr<std::uint32_t>(count, "12");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().Text(),
            "field 'count' of AMQP type 'uint': value 12 of kind string is not of kind uint32");
}

}  // namespace
}  // namespace platform::amqp::builders
