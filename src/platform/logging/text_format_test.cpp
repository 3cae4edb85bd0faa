/*
 * Compares whole lines and single values with exact expected strings. The fixture pins the
 * process's local zone to a fixed rule before each test and puts the caller's zone back
 * afterwards, so the expected offsets do not depend on the machine. The line tests share one fixed
 * instant, while the value test involves no time and runs without the fixture.
 */
#include "platform/logging/text_format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace platform::logging {
namespace {

using namespace std::chrono;

// Runs each test in a fixed local zone, Central European (summer time in June).
class TextFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    // A POSIX rule, whose sign runs the other way round: "CET-1" is one hour ahead of UTC. Summer
    // time lasts from the last Sunday in March to the last in October, so 12:15:29Z in June prints
    // as 14:15:29+02:00.
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  }
  void TearDown() override {
    // An unset TZ and an empty one are different settings, hence the optional: a variable that was
    // missing is removed again, not set to "".
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // The tzset call makes the C library take up the new TZ; localtime_r, for one, need not reread
  // the variable by itself.
  static void SetZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }

  // 2023-06-20T12:15:29.750Z
  const system_clock::time_point time_ = sys_days(2023y / June / 20) + 12h + 15min + 29s + 750ms;

 private:
  std::optional<std::string> saved_tz_;
};

TEST_F(TextFormatTest, TextLineHasTimeLevelMessageThenSortedFields) {
  // The fields go in as error, b, a and come out sorted. The 750 ms are cut off, not rounded up to
  // second 30.
  EXPECT_EQ(FormatTextLine(time_, Level::kWarning, "Cannot load configuration",
                           {{"error", "open /x: no such file or directory"}, {"b", "2"}, {"a", "1"}}),
            "time=\"2023-06-20T14:15:29+02:00\" level=warning msg=\"Cannot load configuration\" a=1 b=2 "
            "error=\"open /x: no such file or directory\"\n");
}

TEST_F(TextFormatTest, TimeInUtcZoneEndsWithZ) {
  SetZone("UTC0");
  EXPECT_EQ(FormatTextLine(time_, Level::kInfo, "started", {}),
            "time=\"2023-06-20T12:15:29Z\" level=info msg=started\n");
}

TEST_F(TextFormatTest, JsonLineHasMembersSortedByName) {
  // Names sort by byte value, so "@timestamp" precedes "Zeta" and upper case precedes "error".
  EXPECT_EQ(FormatJsonLine(time_, Level::kWarning, "Cannot", {{"error", "x < y & \"z\""}, {"Zeta", "1"}}),
            "{\"@timestamp\":\"2023-06-20T14:15:29+02:00\",\"Zeta\":\"1\",\"error\":\"x \\u003c y \\u0026 "
            "\\\"z\\\"\",\"level\":\"warning\",\"message\":\"Cannot\"}\n");
}

TEST_F(TextFormatTest, FieldsClashingWithFixedKeysAreRenamed) {
  // Covers the fixed keys of both forms: "msg" clashes only in the text form, "message" only in
  // the JSON form, "level" in both. Renamed fields sort under their new names.
  const Fields fields = {{"time", "t"}, {"level", "l"}, {"msg", "m"}, {"message", "x"}, {"@timestamp", "s"}};
  EXPECT_EQ(
      FormatTextLine(time_, Level::kError, "boom", fields),
      "time=\"2023-06-20T14:15:29+02:00\" level=error msg=boom @timestamp=s fields.level=l fields.msg=m "
      "fields.time=t message=x\n");
  EXPECT_EQ(
      FormatJsonLine(time_, Level::kError, "boom", fields),
      "{\"@timestamp\":\"2023-06-20T14:15:29+02:00\",\"fields.@timestamp\":\"s\",\"fields.level\":\"l\","
      "\"fields.message\":\"x\",\"level\":\"error\",\"message\":\"boom\",\"msg\":\"m\",\"time\":\"t\"}\n");
}

TEST_F(TextFormatTest, LastFieldWithTheSameKeyWins) {
  const Fields fields = {{"error", "first"}, {"a", "1"}, {"error", "second"}};
  EXPECT_EQ(FormatTextLine(time_, Level::kInfo, "m", fields),
            "time=\"2023-06-20T14:15:29+02:00\" level=info msg=m a=1 error=second\n");
  EXPECT_EQ(
      FormatJsonLine(time_, Level::kInfo, "m", fields),
      "{\"@timestamp\":\"2023-06-20T14:15:29+02:00\",\"a\":\"1\",\"error\":\"second\",\"level\":\"info\","
      "\"message\":\"m\"}\n");
}

TEST(TextValueTest, QuotesOnlyWhereNeededWithGoEscapes) {
  struct Case {
    std::string value;
    std::string written;
  };
  // The control-character case passes its length, 13, because a plain literal would end at the
  // embedded NUL.
  const Case cases[] = {
      {"", ""},
      {"abcXYZ019-._/@^+", "abcXYZ019-._/@^+"},
      {"two words", "\"two words\""},
      {"a=b", "\"a=b\""},
      {"k:v", "\"k:v\""},
      {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("nul\0esc\x1b del\x7f", 13), "\"nul\\x00esc\\x1b del\\x7f\""},
      {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x9a\x86",
       "\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x9a\x86\""},
      {"\xc3\xbc", "\"\xc3\xbc\""},                                 // non-ASCII letters are quoted too
      {"bad\xff\xc3", "\"bad\\xff\\xc3\""},                         // invalid and truncated UTF-8
      {"\xc0\xaf \xed\xa0\x80", "\"\\xc0\\xaf \\xed\\xa0\\x80\""},  // overlong form, surrogate
      {"nb\xc2\xa0sp \xc2\x85 \xe2\x80\xa8", "\"nb\\u00a0sp \\u0085 \\u2028\""},
      {"bom\xef\xbb\xbf \xf3\xb0\x80\x80", "\"bom\\ufeff \\U000f0000\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a genuine replacement character is printable
  };
  for (const Case& c : cases) {
    std::string out;
    AppendTextValue(out, c.value);
    EXPECT_EQ(out, c.written) << "value: " << c.value;
  }
}

}  // namespace
}  // namespace platform::logging
