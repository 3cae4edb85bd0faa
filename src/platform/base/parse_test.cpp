/*
 * Checks the integer, boolean and float parsers together with the quoting that their error texts
 * use. Most tests walk a table of inputs, each with its expected value or kind of failure:
 * ExpectOutcome settles success or the exact error text, which ErrorFor builds with Quote, and the
 * test then compares the value. Since ErrorFor itself relies on Quote, other tests spell out whole
 * error texts and Quote's escapes literally, so that a mistake common to both sides still shows.
 */
#include "platform/base/parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/base/quote.hpp"

namespace platform::base {
namespace {

// Taken from numeric_limits because C++ has no negative literals: in -9223372036854775808 the
// minus applies to a number that does not fit a signed 64-bit integer.
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();

// The two failures stay apart because callers see different texts for them: malformed input, and
// well-formed input whose value does not fit the type.
enum class Outcome { kOk, kSyntax, kRange };

// Meant for the failing outcomes only: anything but kSyntax gets the range text, kOk included. For
// "1 " and kSyntax it gives `parsing "1 ": invalid syntax`.
std::string ErrorFor(std::string_view text, Outcome outcome) {
  return "parsing " + Quote(text) +
         (outcome == Outcome::kSyntax ? ": invalid syntax" : ": value out of range");
}

// Works for each parser's result type, since it looks only at success and the error text;
// comparing the value is left to the caller. It returns void because gtest's ASSERT macros leave
// the function with a plain return.
template <class T>
void ExpectOutcome(const Result<T>& result, std::string_view text, Outcome outcome) {
  if (outcome == Outcome::kOk) {
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(result.has_value()) << text << ": " << result.error().Text();
  } else {
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().Text(), ErrorFor(text, outcome));
  }
}

// One row of an integer table. A row without an outcome expects success; in a failing row the
// value is a filler that is not compared.
struct IntCase {
  std::string_view text;
  std::int64_t value;
  Outcome outcome = Outcome::kOk;
};

// Covers each base prefix in both letter cases, signs before prefixes, and both ends of the range.
// The octal row "012345" must give 5349 (4096 + 1024 + 192 + 32 + 5), not 12345.
TEST(ParseIntTest, AcceptsTheIntegerForms) {
  const IntCase cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"-12345", -12345},
      {"012345", 012345},  // a leading zero means octal
      {"-012345", -012345},
      {"0o17", 15},
      {"0O17", 15},
      {"0x1aF", 0x1af},
      {"-0X12345", -0x12345},
      {"0b101", 5},
      {"0B11", 3},
      {"1_000_000", 1000000},
      {"0x_1_2", 0x12},  // an underscore may follow the base prefix
      {"0_17", 017},
      {"-0b_1", -1},
      {"9223372036854775807", kInt64Max},
      {"-9223372036854775808", kInt64Min},
      {"0x7fffffffffffffff", kInt64Max},
      {"-0x8000000000000000", kInt64Min},
  };
  for (const IntCase& c : cases) {
    const Result<std::int64_t> result = ParseInt(c.text);
    ExpectOutcome(result, c.text, Outcome::kOk);
    EXPECT_EQ(*result, c.value) << c.text;
  }
}

// Syntax rows cover missing digits, doubled signs, surrounding spaces, digits foreign to the base
// and misplaced underscores. Range rows start one past each end: the negative side reaches one
// further than the positive, so 9223372036854775808 fails while the same digits after a minus are
// accepted above.
TEST(ParseIntTest, RejectsWithTheReason) {
  const IntCase cases[] = {
      {"", 0, Outcome::kSyntax},
      {"+", 0, Outcome::kSyntax},
      {"-", 0, Outcome::kSyntax},
      {"+-1", 0, Outcome::kSyntax},
      {" 1", 0, Outcome::kSyntax},
      {"1 ", 0, Outcome::kSyntax},
      {"12a", 0, Outcome::kSyntax},
      {"1.0", 0, Outcome::kSyntax},
      {"08", 0, Outcome::kSyntax},  // 8 is no octal digit
      {"0x", 0, Outcome::kSyntax},  // a prefix needs digits
      {"0b", 0, Outcome::kSyntax},
      {"0b102", 0, Outcome::kSyntax},
      {"0xg", 0, Outcome::kSyntax},
      {"_1", 0, Outcome::kSyntax},
      {"1_", 0, Outcome::kSyntax},
      {"1__0", 0, Outcome::kSyntax},
      {"0x1_", 0, Outcome::kSyntax},
      {"-_1", 0, Outcome::kSyntax},
      {"9223372036854775808", 0, Outcome::kRange},
      {"-9223372036854775809", 0, Outcome::kRange},
      {"0x8000000000000000", 0, Outcome::kRange},
      {"18446744073709551616", 0, Outcome::kRange},
      {"99999999999999999999x", 0, Outcome::kRange},  // the range is exceeded before the bad digit
  };
  for (const IntCase& c : cases) ExpectOutcome(ParseInt(c.text), c.text, c.outcome);
}

// The largest value is read in three bases, then exceeded by one. A sign is a syntax error even on
// "+1", whose value would fit.
TEST(ParseUintTest, CoversTheWholeRangeWithoutSign) {
  EXPECT_EQ(ParseUint("18446744073709551615").value(), kUint64Max);
  EXPECT_EQ(ParseUint("0xFFFF_FFFF_FFFF_FFFF").value(), kUint64Max);
  // One bit from the leading 1 and three from each of the 21 sevens make 64 set bits.
  EXPECT_EQ(ParseUint("0o1777777777777777777777").value(), kUint64Max);
  EXPECT_EQ(ParseUint("0755").value(), 0755u);
  ExpectOutcome(ParseUint("18446744073709551616"), "18446744073709551616", Outcome::kRange);
  // A 1 followed by sixteen hexadecimal zeros is 2^64; the underscores must not hide the overflow.
  ExpectOutcome(ParseUint("0x1_0000_0000_0000_0000"), "0x1_0000_0000_0000_0000", Outcome::kRange);
  ExpectOutcome(ParseUint("+1"), "+1", Outcome::kSyntax);
  ExpectOutcome(ParseUint("-1"), "-1", Outcome::kSyntax);
  ExpectOutcome(ParseUint(""), "", Outcome::kSyntax);
}

// The expected texts are written out in full here instead of coming from ErrorFor, which fixes the
// wording and the quoting independently of the helper.
TEST(ParseIntTest, ErrorTextQuotesTheInput) {
  EXPECT_EQ(ParseInt("x").error().Text(), "parsing \"x\": invalid syntax");
  EXPECT_EQ(ParseInt("99999999999999999999").error().Text(),
            "parsing \"99999999999999999999\": value out of range");
  // The input has four characters: a quote, 1, a quote and a newline. The raw string shows them as
  // they must appear, escaped inside the outer quotes.
  EXPECT_EQ(ParseInt("\"1\"\n").error().Text(), R"(parsing "\"1\"\n": invalid syntax)");
}

// Accepted and rejected rows share one table. The inputs that ParseInt reads differently matter
// most: "012345" is 12345 here, and "0x10", "0b1" and "1_000" are syntax errors.
TEST(ParseDecimalIntTest, AcceptsSignedDecimalOnly) {
  const IntCase cases[] = {
      {"0", 0},
      {"+7", 7},
      {"-12345", -12345},
      {"012345", 12345},  // a leading zero is still decimal
      {"-0", 0},
      {"9223372036854775807", kInt64Max},
      {"-9223372036854775808", kInt64Min},
      {"", 0, Outcome::kSyntax},
      {"-", 0, Outcome::kSyntax},
      {"+-1", 0, Outcome::kSyntax},
      {" 1", 0, Outcome::kSyntax},
      {"1 ", 0, Outcome::kSyntax},
      {"0x10", 0, Outcome::kSyntax},
      {"0b1", 0, Outcome::kSyntax},
      {"1_000", 0, Outcome::kSyntax},
      {"1.0", 0, Outcome::kSyntax},
      {"9223372036854775808", 0, Outcome::kRange},
      {"-9223372036854775809", 0, Outcome::kRange},
      {"18446744073709551616", 0, Outcome::kRange},  // beyond the unsigned range too
      {"99999999999999999999x", 0, Outcome::kRange},
  };
  for (const IntCase& c : cases) {
    const Result<std::int64_t> result = ParseDecimalInt(c.text);
    ExpectOutcome(result, c.text, c.outcome);
    // Rows that expect a failure hold no value to read, so the comparison runs only for a result
    // that has one.
    if (result) {
      EXPECT_EQ(*result, c.value) << c.text;
    }
  }
}

TEST(ParseBoolTest, AcceptsExactlyTheTwelveSpellings) {
  for (const std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(ParseBool(yes), true) << yes;
  }
  for (const std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBool(no), false) << no;
  }
  // Near misses: mixed case outside the listed spellings, other common words for yes, surrounding
  // spaces, and a number that equals 1 but is not spelled "1".
  for (const std::string_view bad : {"", "tRUE", "yes", "on", "2", " true", "true ", "01"}) {
    ExpectOutcome(ParseBool(bad), bad, Outcome::kSyntax);
  }
}

// One row of a 64-bit float table, with the same convention as IntCase: success unless an outcome
// is given, and a filler value in failing rows.
struct FloatCase {
  std::string_view text;
  double value;
  Outcome outcome = Outcome::kOk;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// Many rows sit on rounding boundaries. Near 1e23 doubles lie 16777216 apart, so from
// 100000000000000008388608 the midpoint to the next one is 100000000000000016777216: one less
// rounds down, and the midpoint itself goes up to the even neighbour. The exponent
// -18446744073709551616 is -2^64; wrapped to 64 bits it would be 0 and give 1 instead of zero.
TEST(ParseFloat64Test, ReadsDecimalHexAndSpecialSpellings) {
  const FloatCase cases[] = {
      {"1", 1},
      {"+1", 1},
      {"-1.5", -1.5},
      {".5", 0.5},
      {"5.", 5},
      {"1e23", 1e23},
      {"1E+23", 1e23},
      {"100000000000000000000000", 1e23},
      {"1e-100", 1e-100},
      {"123456789012345678901234567890e-30", 123456789012345678901234567890e-30},
      {"99999999999999974834176", 9.999999999999997e+22},
      {"100000000000000008388608", 1.0000000000000001e+23},  // exactly a double
      {"100000000000000016777215", 1.0000000000000001e+23},
      {"100000000000000016777216", 1.0000000000000003e+23},  // halfway: rounds to even
      {"0.000001", 1e-6},
      {"1_000.000_5", 1000.0005},
      {"1e1_0", 1e10},
      {"0x1p-2", 0.25},
      {"0X1P-2", 0.25},
      {"0x1.8p3", 12},
      {"-0x.8p1", -1},
      {"0x_1p0", 1},
      {"0x1.fffffffffffffp1023", std::numeric_limits<double>::max()},
      {"0x1p-1074", 5e-324},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"4e-324", 5e-324},
      {"2.4703282292062328e-324", 5e-324},
      {"2.4703282292062327e-324", 0},  // below half the smallest subnormal: zero, no error
      {"1e-400", 0},
      {"1e-18446744073709551616", 0},
      {"0e99999999999", 0},
      {"inf", kInf},
      {"+Inf", kInf},
      {"-INF", -kInf},
      {"infinity", kInf},
      {"-InFiNiTy", -kInf},
  };
  for (const FloatCase& c : cases) {
    const Result<double> result = ParseFloat64(c.text);
    ExpectOutcome(result, c.text, Outcome::kOk);
    // Exact equality is intended: a result one unit off in the last place must fail, as correct
    // rounding is part of the contract.
    EXPECT_EQ(*result, c.value) << c.text;
  }
}

// These cases stand outside the table because == cannot judge them: -0.0 equals 0.0, and a NaN
// equals nothing, itself included.
TEST(ParseFloat64Test, KeepsTheSignOfZeroAndReadsNaN) {
  EXPECT_TRUE(std::signbit(ParseFloat64("-0").value()));
  // A negative value too small for the type still keeps its sign when it becomes zero.
  EXPECT_TRUE(std::signbit(ParseFloat64("-1e-400").value()));
  EXPECT_FALSE(std::signbit(ParseFloat64("0").value()));
  for (const std::string_view nan : {"nan", "NaN", "NAN"}) EXPECT_TRUE(std::isnan(ParseFloat64(nan).value()));
}

// Underscores must stand between digits, so one beside the point, the "p" or the exponent's sign
// fails. 1.7976931348623159e308 lies past the midpoint between the largest double and 2^1024, so
// it rounds out of range instead of down to the maximum.
TEST(ParseFloat64Test, RejectsWithTheReason) {
  const FloatCase cases[] = {
      {"", 0, Outcome::kSyntax},
      {"+", 0, Outcome::kSyntax},
      {".", 0, Outcome::kSyntax},
      {"-.", 0, Outcome::kSyntax},
      {"e5", 0, Outcome::kSyntax},
      {"1e", 0, Outcome::kSyntax},
      {"1e+", 0, Outcome::kSyntax},
      {"1e-_1", 0, Outcome::kSyntax},
      {"1.2.3", 0, Outcome::kSyntax},
      {"1x", 0, Outcome::kSyntax},
      {" 1", 0, Outcome::kSyntax},
      {"1 ", 0, Outcome::kSyntax},
      {"0x", 0, Outcome::kSyntax},
      {"0x1", 0, Outcome::kSyntax},  // a hex mantissa needs its "p" exponent
      {"0x1.8", 0, Outcome::kSyntax},
      {"0x1e3", 0, Outcome::kSyntax},  // "e" is a hex digit here
      {"0xp1", 0, Outcome::kSyntax},
      {"0x1p", 0, Outcome::kSyntax},
      {"1p3", 0, Outcome::kSyntax},
      {"_1", 0, Outcome::kSyntax},
      {"1_", 0, Outcome::kSyntax},
      {"1__0", 0, Outcome::kSyntax},
      {"1_.5", 0, Outcome::kSyntax},
      {"1._5", 0, Outcome::kSyntax},
      {"0x1_p0", 0, Outcome::kSyntax},
      {"+nan", 0, Outcome::kSyntax},
      {"-nan", 0, Outcome::kSyntax},
      {"nanx", 0, Outcome::kSyntax},
      {"in", 0, Outcome::kSyntax},
      {"infin", 0, Outcome::kSyntax},
      {"infinityy", 0, Outcome::kSyntax},
      {"++1", 0, Outcome::kSyntax},
      {"1e309", 0, Outcome::kRange},
      {"-1e309", 0, Outcome::kRange},
      {"1.7976931348623159e308", 0, Outcome::kRange},
      {"0x1p1024", 0, Outcome::kRange},
      {"1e18446744073709551616", 0, Outcome::kRange},
  };
  for (const FloatCase& c : cases) ExpectOutcome(ParseFloat64(c.text), c.text, c.outcome);
}

// Rounding must go straight to 32 bits. 1.000000059604644775390626 is just above a midpoint
// between floats, but a double drops that excess; rounding through one would land on the midpoint
// and give 1 instead of the next float.
TEST(ParseFloat32Test, RoundsToTheNearestFloat) {
  struct Case {
    std::string_view text;
    std::optional<float> value;  // nullopt: out of range
  };
  // At the top, 3.4028235e38 is slightly above the largest float yet nearer to it than to 2^128,
  // so it is accepted; 3.4028236e38 is past that midpoint and out of range.
  const Case cases[] = {
      {"1", 1.0f},
      {"0.1", 0.1f},
      {"16777217", 16777216.0f},                            // halfway between floats: even
      {"1.000000059604644775390625", 1.0f},                 // 1 + 2^-24: halfway, even
      {"1.000000059604644775390626", 1.0000001192092896f},  // just above halfway
      {"0x1.000001p0", 1.0f},                               // hex halfway, even
      {"0x1.0000011p0", 1.0000001192092896f},
      {"3.4028234663852886e38", std::numeric_limits<float>::max()},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"0x1p-149", std::numeric_limits<float>::denorm_min()},
      {"1e-46", 0.0f},
      {"-Infinity", -std::numeric_limits<float>::infinity()},
      {"3.4028236e38", std::nullopt},
      {"-1e39", std::nullopt},
      {"0x1p128", std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<float> result = ParseFloat32(c.text);
    if (c.value) {
      ExpectOutcome(result, c.text, Outcome::kOk);
      EXPECT_EQ(*result, *c.value) << c.text;
    } else {
      ExpectOutcome(result, c.text, Outcome::kRange);
    }
  }
  // The C++ float suffix is not part of the accepted forms.
  ExpectOutcome(ParseFloat32("1.5f"), "1.5f", Outcome::kSyntax);
  EXPECT_TRUE(std::isnan(ParseFloat32("nan").value()));
}

TEST(QuoteTest, EscapesWhatIsNotPrintable) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"gr\u00fc\u00dfe \u20ac \U0001F600", "\"gr\u00fc\u00dfe \u20ac \U0001F600\""},  // printable
      {"\u0085\u00a0\u00ad\u2028\ufeff", R"("\u0085\u00a0\u00ad\u2028\ufeff")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
  };
  // A failure prints the expected form, because the input may contain control characters or broken
  // UTF-8.
  for (const auto& [text, quoted] : cases) EXPECT_EQ(Quote(text), quoted) << quoted;
}

}  // namespace
}  // namespace platform::base
