#include "platform/base/parse.hpp"

#include <charconv>
#include <expected>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/base/quote.hpp"

namespace platform::base {
namespace {

// The letter itself for a lower-case letter and its upper-case form; other characters map to characters
// that are not letters, so `Lower(c) == 'x'` reads "c is x or X".
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

bool IsDigit(char c) { return '0' <= c && c <= '9'; }

Error SyntaxError(std::string_view text) { return Errorf("parsing {}: invalid syntax", Quote(text)); }
Error RangeError(std::string_view text) { return Errorf("parsing {}: value out of range", Quote(text)); }

// Whether the underscores in a number are digit separators: each one stands between two digits, or
// between a base prefix and a digit.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or base prefix, '_' underscore, '!' anything else
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  std::size_t i = 0;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDigit(c) || (hex && 'a' <= Lower(c) && Lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

enum class Failure { kSyntax, kRange };

// The unsigned number in `s` (no sign), with the base given by its prefix.
std::expected<std::uint64_t, Failure> ScanUint(std::string_view s) {
  if (s.empty()) return std::unexpected(Failure::kSyntax);
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    base = 8;
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      s.remove_prefix(1);
    }
  }
  // The smallest n for which n * base overflows.
  const std::uint64_t cutoff = std::numeric_limits<std::uint64_t>::max() / base + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : s) {
    unsigned digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (IsDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if ('a' <= Lower(c) && Lower(c) <= 'z') {
      digit = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return std::unexpected(Failure::kSyntax);
    }
    if (digit >= base) return std::unexpected(Failure::kSyntax);
    if (n >= cutoff) return std::unexpected(Failure::kRange);
    n *= base;
    const std::uint64_t next = n + digit;
    if (next < n) return std::unexpected(Failure::kRange);
    n = next;
  }
  if (underscores && !UnderscoresOk(whole)) return std::unexpected(Failure::kSyntax);
  return n;
}

// The unsigned decimal number in `s` (digits only). Like ScanUint it stops at the first fault, so a
// number already out of range before a bad character is a range error.
std::expected<std::uint64_t, Failure> ScanDecimal(std::string_view s) {
  if (s.empty()) return std::unexpected(Failure::kSyntax);
  constexpr std::uint64_t kCutoff = std::numeric_limits<std::uint64_t>::max() / 10 + 1;
  std::uint64_t n = 0;
  for (const char c : s) {
    if (!IsDigit(c)) return std::unexpected(Failure::kSyntax);
    if (n >= kCutoff) return std::unexpected(Failure::kRange);
    const std::uint64_t next = n * 10 + static_cast<unsigned>(c - '0');
    if (next < n * 10) return std::unexpected(Failure::kRange);
    n = next;
  }
  return n;
}

// A sign and a magnitude as a signed 64-bit value; `text` names the input in the error.
Result<std::int64_t> ToSigned(std::string_view text, bool negative,
                              std::expected<std::uint64_t, Failure> magnitude) {
  if (!magnitude) return Fail(magnitude.error() == Failure::kSyntax ? SyntaxError(text) : RangeError(text));
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |int64 minimum|
  if (negative ? *magnitude > kLimit : *magnitude >= kLimit) return Fail(RangeError(text));
  // Modular conversion; exact for every magnitude up to kLimit.
  return static_cast<std::int64_t>(negative ? std::uint64_t{0} - *magnitude : *magnitude);
}

// `text` without its leading sign, and whether that sign was "-".
std::pair<std::string_view, bool> SplitSign(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) return {text.substr(1), text[0] == '-'};
  return {text, false};
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

// "inf", "infinity" (with an optional sign) and "nan" in any letter case.
template <class Float>
std::optional<Float> ParseSpecialFloat(std::string_view s) {
  using Limits = std::numeric_limits<Float>;
  if (EqualsIgnoringCase(s, "nan")) return Limits::quiet_NaN();
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (EqualsIgnoringCase(s, "inf") || EqualsIgnoringCase(s, "infinity")) {
    return negative ? -Limits::infinity() : Limits::infinity();
  }
  return std::nullopt;
}

// A syntactically valid float text, rewritten for std::from_chars: no sign, base prefix or underscores,
// and the exponent as a plain decimal number.
struct FloatText {
  bool negative = false;
  bool hex = false;
  std::string chars;
  // The value lies in [0.1, 1) * 10^point (in [1/16, 1) * 2^point for hex) when it is not zero; this
  // tells an overflow from an underflow.
  int point = 0;
};

std::optional<FloatText> ReadFloat(std::string_view s) {
  FloatText out;
  out.chars.reserve(s.size() + 8);
  std::size_t i = 0;
  bool underscores = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    out.negative = s[i] == '-';
    ++i;
  }
  char exponent_char = 'e';
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    out.hex = true;
    exponent_char = 'p';
    i += 2;
  }
  bool saw_dot = false;
  bool saw_digits = false;
  int digits = 0;  // significant digits, leading zeros skipped
  int point = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
      point = digits;
      out.chars += c;
      continue;
    }
    if (!IsDigit(c) && !(out.hex && 'a' <= Lower(c) && Lower(c) <= 'f')) break;
    saw_digits = true;
    out.chars += c;
    if (c == '0' && digits == 0) {
      --point;  // a leading zero moves the point relative to the first significant digit
      continue;
    }
    if (digits < std::numeric_limits<int>::max()) ++digits;
  }
  if (!saw_digits) return std::nullopt;
  if (!saw_dot) point = digits;
  if (out.hex) point *= 4;

  if (i < s.size() && Lower(s[i]) == exponent_char) {
    ++i;
    int sign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      sign = s[i] == '-' ? -1 : 1;
      ++i;
    }
    if (i >= s.size() || !IsDigit(s[i])) return std::nullopt;
    int exponent = 0;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
      } else if (exponent < 10000) {  // far beyond any range; larger exponents change nothing
        exponent = exponent * 10 + (s[i] - '0');
      }
    }
    out.chars += exponent_char;
    if (sign < 0) out.chars += '-';
    out.chars += std::to_string(exponent);
    point += sign * exponent;
  } else if (out.hex) {
    return std::nullopt;  // a hexadecimal mantissa needs its binary exponent
  }
  if (i != s.size()) return std::nullopt;
  if (underscores && !UnderscoresOk(s)) return std::nullopt;
  out.point = point;
  return out;
}

template <class Float>
Result<Float> ParseFloat(std::string_view text) {
  if (const std::optional<Float> special = ParseSpecialFloat<Float>(text)) return *special;
  const std::optional<FloatText> parsed = ReadFloat(text);
  if (!parsed) return Fail(SyntaxError(text));
  const std::string& chars = parsed->chars;
  Float value = 0;
  const auto [end, ec] = std::from_chars(chars.data(), chars.data() + chars.size(), value,
                                         parsed->hex ? std::chars_format::hex : std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // std::from_chars leaves the value alone beyond the range: too large is an error, too small is zero.
    if (parsed->point > 0) return Fail(RangeError(text));
    value = 0;
  } else if (ec != std::errc() || end != chars.data() + chars.size()) {
    return Fail(SyntaxError(text));
  }
  return parsed->negative ? -value : value;
}

}  // namespace

Result<std::uint64_t> ParseUint(std::string_view text) {
  const auto value = ScanUint(text);
  if (!value) return Fail(value.error() == Failure::kSyntax ? SyntaxError(text) : RangeError(text));
  return *value;
}

Result<std::int64_t> ParseInt(std::string_view text) {
  const auto [digits, negative] = SplitSign(text);
  return ToSigned(text, negative, ScanUint(digits));
}

Result<std::int64_t> ParseDecimalInt(std::string_view text) {
  const auto [digits, negative] = SplitSign(text);
  return ToSigned(text, negative, ScanDecimal(digits));
}

Result<bool> ParseBool(std::string_view text) {
  for (const std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (const std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return Fail(SyntaxError(text));
}

Result<float> ParseFloat32(std::string_view text) { return ParseFloat<float>(text); }
Result<double> ParseFloat64(std::string_view text) { return ParseFloat<double>(text); }

}  // namespace platform::base
