#include "platform/base/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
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
  const std::string_view pieces[] = {"a",      "bcdefgh", " ",      "\"",         "\\", "\n",    "\t",
                                     "\x01",   "\x1f",    "<",      ">",          "&",  "\x7f",  "\u00e9",
                                     "\u20ac", "\u2028",  "\u2029", "\U0001F600", "/",  "\ufffd"};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int count = round % 50;
    for (int i = 0; i < count; ++i) text += pieces[pick(random)];
    const std::string json = Quoted(text);
    EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), text);
    for (const char raw : {'<', '>', '&', '\n'}) EXPECT_EQ(json.find(raw), std::string::npos) << json;
    EXPECT_EQ(json.find("\xe2\x80\xa8"), std::string::npos) << json;
  }
}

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

TEST(JsonWriterTest, TakeLeavesTheWriterReadyForTheNextDocument) {
  JsonWriter writer;
  writer.BeginArray().Int(1).Int(-2).EndArray();
  EXPECT_EQ(writer.Take(), "[1,-2]");
  EXPECT_EQ(writer.Text(), "");
  writer.String("next");
  EXPECT_EQ(writer.Take(), R"("next")");
}

}  // namespace
}  // namespace platform::base
