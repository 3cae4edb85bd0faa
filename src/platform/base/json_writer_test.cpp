/*
 * Pins down the exact text that the JSON functions produce: string escapes, float32 notation and
 * the commas of nested documents. Most tests compare with literal texts, while the two randomized
 * ones read the output back and compare it with the input. Quoted and Float32Text wrap the
 * appending functions so that each call starts from an empty string. The JsonWriter tests chain
 * calls on one writer, whose text and recorded failure last until Take.
 */
#include "platform/base/json_writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace platform::base {
namespace {

std::string Quoted(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

TEST(AppendJsonStringTest, EscapesLikeTheGateway) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string_view("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"del\x7f", "\"del\x7f\""},
      {"gr\u00fc\u00dfe \u20ac \U0001F600 \ufffd", "\"gr\u00fc\u00dfe \u20ac \U0001F600 \ufffd\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},  // the neighbours of U+2028/9 stay as they are
      {"\xff", R"("\ufffd")"},
      {"a\xe2\x82", R"("a\ufffd\ufffd")"},  // truncated sequence: each byte replaced
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\x80\xbf", R"("\ufffd\ufffd")"},                      // stray continuation bytes
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(Quoted(text), json);
}

TEST(AppendJsonStringTest, AppendsToWhatIsThere) {
  std::string out = "prefix:";
  AppendJsonString(out, "x<y");
  EXPECT_EQ(out, R"(prefix:"x\u003cy")");
}

// Long strings mixing safe runs with every kind of escape, checked by an independent JSON parser: the
// text reads back unchanged and holds no raw character that the gateway requires escaped.
TEST(AppendJsonStringTest, RandomTextReadsBackUnchanged) {
  // Multi-byte characters are whole pieces, so every concatenation is valid UTF-8; a split one
  // would come back as U+FFFD and fail the comparison.
  const std::string_view pieces[] = {"a",      "bcdefgh", " ",      "\"",         "\\", "\n",    "\t",
                                     "\x01",   "\x1f",    "<",      ">",          "&",  "\x7f",  "\u00e9",
                                     "\u20ac", "\u2028",  "\u2029", "\U0001F600", "/",  "\ufffd"};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    // 0 to 49 pieces, so rounds 0, 50, 100 and 150 test the empty string.
    const int count = round % 50;
    for (int i = 0; i < count; ++i) text += pieces[pick(random)];
    const std::string json = Quoted(text);
    // parse throws on malformed JSON, so this checks the syntax as well as the decoded text.
    EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), text);
    // JSON allows a raw <, > or &, so the round trip above would not notice a missing escape.
    for (const char raw : {'<', '>', '&', '\n'}) EXPECT_EQ(json.find(raw), std::string::npos) << json;
    EXPECT_EQ(json.find("\xe2\x80\xa8"), std::string::npos) << json;
  }
}

// The chain puts commas to the test after closed and empty containers, after Raw, and between a
// value and the next key. The largest uint64 would come out as 18446744073709551616 if it passed
// through a double.
TEST(JsonWriterTest, WritesNestedDocumentsWithCommasInPlace) {
  JsonWriter writer;
  writer.BeginObject()
      .Key("a")
      .Int(1)
      .Key("list")
      .BeginArray()
      .Bool(true)
      .Bool(false)
      .Null()
      .String("x")
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .Raw(R"({"pre":1})")
      .EndArray()
      .Key("numbers")
      .BeginObject()
      .Key("min")
      .Int(std::numeric_limits<std::int64_t>::min())
      .Key("max")
      .Uint(std::numeric_limits<std::uint64_t>::max())
      .Key("zero")
      .Uint(0)
      .EndObject()
      .Key("k\"<")
      .String("v&")
      .EndObject();
  EXPECT_EQ(writer.Text(), R"({"a":1,"list":[true,false,null,"x",{},[],{"pre":1}],)"
                           R"("numbers":{"min":-9223372036854775808,"max":18446744073709551615,"zero":0},)"
                           R"("k\"\u003c":"v\u0026"})");
}

// Take must reset the comma state along with the text: otherwise the second document could begin
// with a comma.
TEST(JsonWriterTest, TakeLeavesTheWriterReadyForTheNextDocument) {
  JsonWriter writer;
  writer.BeginArray().Int(1).Int(-2).EndArray();
  EXPECT_EQ(writer.Take(), "[1,-2]");
  EXPECT_EQ(writer.Text(), "");
  writer.String("next");
  EXPECT_EQ(writer.Take(), R"("next")");
}

// Uses EXPECT because GoogleTest's ASSERT macros need a function returning void; after a refusal
// the test goes on with whatever was appended.
std::string Float32Text(float value) {
  std::string out;
  EXPECT_TRUE(AppendJsonFloat32(out, value).has_value()) << value;
  return out;
}

// The texts a Go encoding/json encoder gives for these float32 values.
TEST(AppendJsonFloat32Test, WritesTheShortestTextInGatewayNotation) {
  // The floats directly below both thresholds, so the change of notation is fixed to neighbouring
  // values: 1e-6F is still written plainly, the next smaller float is not.
  const float below_1e21 = std::nextafter(1e21F, 0.0F);
  const float below_1e_6 = std::nextafter(1e-6F, 0.0F);
  // Shortest means the fewest significant digits that still identify the float. 123456789.0F is
  // stored as 123456792, its neighbours lie 8 away, and so 12345679 with a filling zero is enough.
  const std::pair<float, std::string_view> cases[] = {
      {0.0F, "0"},
      {-0.0F, "-0"},
      {1.0F, "1"},
      {-2.25F, "-2.25"},
      {0.1F, "0.1"},  // not the digits of the nearest double, 0.10000000149011612
      {1.0F / 3.0F, "0.33333334"},
      {100000.0F, "100000"},
      {16777216.0F, "16777216"},
      {123456789.0F, "123456790"},
      {1e20F, "100000000000000000000"},
      {below_1e21, "999999950000000000000"},
      {1e21F, "1e+21"},
      {2.5e25F, "2.5e+25"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::lowest(), "-3.4028235e+38"},
      {0.000123F, "0.000123"},
      {1e-6F, "0.000001"},
      {below_1e_6, "9.999999e-7"},
      {1e-7F, "1e-7"},
      {-1e-7F, "-1e-7"},
      {1.2345e-10F, "1.2345e-10"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(Float32Text(value), text) << "for " << value;
}

// Every kind of float, picked by its bits: the text reads back as the same float and uses exponent
// notation exactly outside [1e-6, 1e21), without leading zeros in the exponent.
TEST(AppendJsonFloat32Test, RandomFloatsReadBackExactly) {
  // Uniform bits, unlike uniform values, make every exponent equally likely, so tiny, huge and
  // subnormal floats all turn up.
  std::mt19937 random(20240612);
  std::uniform_int_distribution<std::uint32_t> pick_bits;
  for (int round = 0; round < 100000; ++round) {
    const std::uint32_t bits = pick_bits(random);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = Float32Text(value);
    float read_back = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), read_back);
    ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
    // Compares bits, since == would take -0 and 0 as equal and miss a lost sign.
    ASSERT_EQ(std::memcmp(&read_back, &value, sizeof value), 0) << text;
    const float magnitude = std::fabs(value);
    // Zero is below 1e-6 too, but is written as a plain "0" or "-0".
    const bool exponent = magnitude != 0 && (magnitude < 1e-6F || magnitude >= 1e21F);
    ASSERT_EQ(text.find('e') != std::string::npos, exponent) << text;
    ASSERT_EQ(text.find("e+0"), std::string::npos) << text;
    ASSERT_EQ(text.find("e-0"), std::string::npos) << text;
  }
}

TEST(AppendJsonFloat32Test, RefusesNaNAndInfinities) {
  const std::pair<float, std::string_view> cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), "json: unsupported value: NaN"},
      {-std::numeric_limits<float>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<float>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<float>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& [value, text] : cases) {
    // Starts non-empty so that both a partial write and a cleared string would show.
    std::string out = "kept";
    const auto result = AppendJsonFloat32(out, value);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Text(), text);
    EXPECT_EQ(out, "kept");
  }
}

TEST(JsonWriterTest, WritesFloatsAmongOtherValues) {
  JsonWriter writer;
  writer.BeginObject().Key("f").Float32(0.1F).Key("list").BeginArray().Float32(1e-7F).Float32(-0.0F).Int(3);
  writer.EndArray().EndObject();
  EXPECT_EQ(writer.Text(), R"({"f":0.1,"list":[1e-7,-0,3]})");
  EXPECT_EQ(writer.Failure(), nullptr);
}

// The NaN after the -Inf must not replace the recorded failure, and the calls after a refusal
// still chain as usual.
TEST(JsonWriterTest, KeepsTheFirstRefusedFloatUntilTake) {
  JsonWriter writer;
  writer.BeginArray()
      .Float32(1)
      .Float32(-std::numeric_limits<float>::infinity())
      .Float32(std::numeric_limits<float>::quiet_NaN())
      .EndArray();
  ASSERT_NE(writer.Failure(), nullptr);
  EXPECT_EQ(writer.Failure()->Text(), "json: unsupported value: -Inf");
  // Called for its reset alone; the text of the failed document is dropped.
  writer.Take();
  EXPECT_EQ(writer.Failure(), nullptr);
  writer.Float32(2);
  EXPECT_EQ(writer.Take(), "2");
}

}  // namespace
}  // namespace platform::base
