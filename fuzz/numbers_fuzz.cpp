// The number parsers against the C library: ParseDecimalInt, ParseInt and ParseUint against strtoll and
// strtoull after checking the documented forms, ParseFloat32/64 against strtof/strtod, ParseBool against
// its twelve spellings.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_targets.hpp"
#include "platform/base/parse.hpp"
#include "reference.hpp"

namespace qel::fuzz {
namespace {

bool AllOf(std::string_view s, std::string_view digits) {
  return !s.empty() && s.find_first_not_of(digits) == std::string_view::npos;
}

// A default-built value means refused text; in_range and value count only when valid_form is set.
struct Unsigned {
  bool valid_form = false;
  bool in_range = false;
  std::uint64_t value = 0;
};

// An unsigned integer with a base prefix and no "_".
Unsigned ReferenceUnsigned(std::string_view text) {
  int base = 10;
  std::string_view digits = text;
  std::string_view allowed = "0123456789";
  // Setting bit 0x20 folds a letter to lower case, so "0X1F" and "0x1f" take the same branch.
  if (text.size() >= 2 && text[0] == '0' && (text[1] | 0x20) == 'x') {
    base = 16, digits = text.substr(2), allowed = "0123456789abcdefABCDEF";
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] | 0x20) == 'o') {
    base = 8, digits = text.substr(2), allowed = "01234567";
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] | 0x20) == 'b') {
    base = 2, digits = text.substr(2), allowed = "01";
  } else if (text.size() >= 2 && text[0] == '0') {
    // A bare leading zero means octal: "017" is 15 and "08" is refused, while "0" alone is too
    // short for this branch and stays decimal.
    base = 8, digits = text.substr(1), allowed = "01234567";
  }
  // strtoull would skip leading spaces, take a sign and stop quietly at the first bad character,
  // so the digits are checked first; a prefix with nothing after it, such as "0x", fails here too.
  if (!AllOf(digits, allowed)) return {};
  const std::string copy(digits);
  // strtoull sets errno on overflow but never clears it, so an old ERANGE would make a good number
  // look out of range.
  errno = 0;
  const unsigned long long value = std::strtoull(copy.c_str(), nullptr, base);
  return {true, errno != ERANGE, value};
}

void CheckIntegers(std::string_view text) {
  const auto decimal = platform::base::ParseDecimalInt(text);
  const std::optional<std::int64_t> expected_decimal = ReferenceDecimal(text);
  QEL_FUZZ_CHECK(decimal.has_value() == expected_decimal.has_value(), Printable(text));
  if (decimal) QEL_FUZZ_CHECK(*decimal == *expected_decimal, Printable(text));

  if (text.find('_') != std::string_view::npos) {
    // "_" is allowed only between digits; whatever is accepted reads as the text without them.
    std::string plain(text);
    std::erase(plain, '_');
    const auto with = platform::base::ParseInt(text);
    const auto without = platform::base::ParseInt(plain);
    // Checked one way only: if "1_000" is accepted it must equal "1000", but a refusal passes. The
    // reference does not know "_", so the comparisons below are skipped.
    if (with) QEL_FUZZ_CHECK(without && *without == *with, Printable(text));
    return;
  }
  const auto unsigned_value = platform::base::ParseUint(text);
  const Unsigned expected_unsigned = ReferenceUnsigned(text);
  QEL_FUZZ_CHECK(unsigned_value.has_value() == (expected_unsigned.valid_form && expected_unsigned.in_range),
                 Printable(text));
  if (unsigned_value) QEL_FUZZ_CHECK(*unsigned_value == expected_unsigned.value, Printable(text));

  const bool negative = text.starts_with('-');
  // Only one sign is taken off, so "+-5" leaves "-5", which the reference refuses, as it does the
  // empty rest of a lone "-".
  const std::string_view magnitude = text.substr(text.starts_with('-') || text.starts_with('+') ? 1 : 0);
  const Unsigned expected_magnitude = ReferenceUnsigned(magnitude);
  // The magnitude fits a signed 64-bit integer up to 2^63 - 1, or 2^63 when negative.
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;
  const bool fits = expected_magnitude.in_range && (negative ? expected_magnitude.value <= kMaxMagnitude
                                                             : expected_magnitude.value < kMaxMagnitude);
  // Negating in unsigned arithmetic avoids signed overflow: for 2^63 the subtraction gives 2^63
  // again, which converts to the lowest 64-bit value. The 0 for a misfit is never compared, since
  // ParseInt must then fail.
  const std::int64_t expected_signed = !fits      ? 0
                                       : negative ? static_cast<std::int64_t>(0 - expected_magnitude.value)
                                                  : static_cast<std::int64_t>(expected_magnitude.value);
  const auto signed_value = platform::base::ParseInt(text);
  QEL_FUZZ_CHECK(signed_value.has_value() == (expected_magnitude.valid_form && fits), Printable(text));
  if (signed_value) QEL_FUZZ_CHECK(*signed_value == expected_signed, Printable(text));
}

// Whether `text` is a decimal float ([+-]digits[.digits][e[+-]digits]) or a hexadecimal one with its
// binary exponent, without "_": the forms strtof reads the same way.
bool PlainFloatForm(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&](std::string_view allowed) {
    const std::size_t from = i;
    while (i < text.size() && allowed.find(text[i]) != std::string_view::npos) ++i;
    return i - from;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const bool hex = text.substr(i, 2) == "0x" || text.substr(i, 2) == "0X";
  if (hex) i += 2;
  const std::string_view mantissa_digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
  std::size_t count = digits(mantissa_digits);
  if (i < text.size() && text[i] == '.') {
    ++i;
    count += digits(mantissa_digits);
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass and "." does not.
  if (count == 0) return false;
  if (i < text.size() && (hex ? (text[i] | 0x20) == 'p' : (text[i] | 0x20) == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits("0123456789") == 0) return false;
  } else if (hex) {
    // "0x1.8" ends here: strtof would read it as 1.5, but without a binary exponent it is not
    // compared.
    return false;
  }
  return i == text.size();
}

template <class T>
void CheckFloat(std::string_view text, platform::base::Result<T> (*parse)(std::string_view),
                T (*reference)(const char*, char**)) {
  // Parsed before the form is tested, so that odd input still runs through the parser when there
  // is no reference to compare with.
  const auto parsed = parse(text);
  if (!PlainFloatForm(text)) return;
  const std::string copy(text);
  const T expected = reference(copy.c_str(), nullptr);
  // The form admits no spelled-out infinity, so an infinite result means overflow: "1e39" for
  // float, though not for double. Underflow is different: "1e-400" reads as 0 and must be
  // accepted.
  if (std::isinf(expected)) {
    QEL_FUZZ_CHECK(!parsed && parsed.error().Text().ends_with("value out of range"), Printable(text));
    return;
  }
  QEL_FUZZ_CHECK(parsed.has_value(), Printable(text) + ": " + parsed.error().Text());
  // Comparing bits tells -0 from 0, which == would not. Widening float to double is exact, so one
  // comparison serves both types.
  QEL_FUZZ_CHECK(std::bit_cast<std::uint64_t>(static_cast<double>(*parsed)) ==
                     std::bit_cast<std::uint64_t>(static_cast<double>(expected)),
                 Printable(text));
}

void CheckBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  const auto parsed = platform::base::ParseBool(text);
  const bool is_true = std::ranges::find(kTrue, text) != std::end(kTrue);
  const bool is_false = std::ranges::find(kFalse, text) != std::end(kFalse);
  // Matching is exact, so "tRUE" must be refused.
  QEL_FUZZ_CHECK(parsed.has_value() == (is_true || is_false), Printable(text));
  if (parsed) QEL_FUZZ_CHECK(*parsed == is_true, Printable(text));
}

}  // namespace

void FuzzNumbers(std::string_view data) {
  CheckIntegers(data);
  CheckFloat<float>(data, &platform::base::ParseFloat32, &std::strtof);
  CheckFloat<double>(data, &platform::base::ParseFloat64, &std::strtod);
  CheckBool(data);
}

}  // namespace qel::fuzz
