#include "platform/base/duration.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace platform::base {
namespace {

constexpr std::uint64_t kNanosecond = 1;
constexpr std::uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;
constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // |minimum duration|

// Duration error texts quote the input with every control character and every non-ASCII byte as \xNN,
// so a stray multi-byte character shows byte by byte.
std::string QuoteDurationText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

Error InvalidDuration(std::string_view text) {
  return Errorf("invalid duration {}", QuoteDurationText(text));
}

std::optional<std::uint64_t> UnitNanoseconds(std::string_view unit) {
  struct Unit {
    std::string_view name;
    std::uint64_t nanoseconds;
  };
  static constexpr std::array<Unit, 8> kUnits = {{
      {"ns", kNanosecond},
      {"us", kMicrosecond},
      {"\u00b5s", kMicrosecond},  // micro sign
      {"\u03bcs", kMicrosecond},  // Greek small letter mu
      {"ms", kMillisecond},
      {"s", kSecond},
      {"m", kMinute},
      {"h", kHour},
  }};
  for (const Unit& known : kUnits) {
    if (known.name == unit) return known.nanoseconds;
  }
  return std::nullopt;
}

bool IsDigit(char c) { return '0' <= c && c <= '9'; }

// The leading decimal digits of `s`, consumed; nullopt when the number exceeds 2^63.
std::optional<std::uint64_t> TakeInteger(std::string_view& s) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (value > kMaxMagnitude / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (value > kMaxMagnitude) return std::nullopt;
  }
  s.remove_prefix(i);
  return value;
}

// The leading digits of a fraction, consumed: value / scale. Digits beyond 64-bit precision are skipped.
struct Fraction {
  std::uint64_t value = 0;
  double scale = 1;
};

Fraction TakeFraction(std::string_view& s) {
  Fraction fraction;
  bool full = false;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (full) continue;
    if (fraction.value > (kMaxMagnitude - 1) / 10) {
      full = true;
      continue;
    }
    const std::uint64_t next = fraction.value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (next > kMaxMagnitude) {
      full = true;
      continue;
    }
    fraction.value = next;
    fraction.scale *= 10;
  }
  s.remove_prefix(i);
  return fraction;
}

// Writes the fraction of v / 10^precision (".25") before `end` without trailing zeros, and no point at
// all for a zero fraction. Returns the new start and v / 10^precision.
char* PutFraction(char* end, std::uint64_t& v, int precision) {
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--end = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--end = '.';
  return end;
}

char* PutInteger(char* end, std::uint64_t v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return end;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration::zero();
  if (s.empty()) return Fail(InvalidDuration(text));

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !IsDigit(s[0])) return Fail(InvalidDuration(text));
    const std::size_t before_integer = s.size();
    const std::optional<std::uint64_t> integer = TakeInteger(s);
    if (!integer) return Fail(InvalidDuration(text));
    const bool has_integer = s.size() != before_integer;

    Fraction fraction;
    bool has_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t before_fraction = s.size();
      fraction = TakeFraction(s);
      has_fraction = s.size() != before_fraction;
    }
    if (!has_integer && !has_fraction) return Fail(InvalidDuration(text));  // ".s", "-.s"

    std::size_t unit_size = 0;
    while (unit_size < s.size() && s[unit_size] != '.' && !IsDigit(s[unit_size])) ++unit_size;
    if (unit_size == 0) return Fail(Errorf("missing unit in duration {}", QuoteDurationText(text)));
    const std::string_view unit_text = s.substr(0, unit_size);
    s.remove_prefix(unit_size);
    const std::optional<std::uint64_t> unit = UnitNanoseconds(unit_text);
    if (!unit) {
      return Fail(
          Errorf("unknown unit {} in duration {}", QuoteDurationText(unit_text), QuoteDurationText(text)));
    }

    if (*integer > kMaxMagnitude / *unit) return Fail(InvalidDuration(text));
    std::uint64_t value = *integer * *unit;
    if (fraction.value > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction.value) *
                                          (static_cast<double>(*unit) / fraction.scale));
      if (value > kMaxMagnitude) return Fail(InvalidDuration(text));
    }
    total += value;
    if (total > kMaxMagnitude) return Fail(InvalidDuration(text));
  }
  if (negative) return Duration(static_cast<Duration::rep>(std::uint64_t{0} - total));
  if (total > kMaxMagnitude - 1) return Fail(InvalidDuration(text));
  return Duration(static_cast<Duration::rep>(total));
}

std::string FormatDuration(Duration duration) {
  // The longest text is "-2562047h47m16.854775808s".
  std::array<char, 32> buffer{};
  char* const end = buffer.data() + buffer.size();
  char* start = end;

  const Duration::rep count = duration.count();
  const bool negative = count < 0;
  std::uint64_t u = static_cast<std::uint64_t>(count);
  if (negative) u = std::uint64_t{0} - u;

  if (u < kSecond) {
    // Below a second the largest fitting unit reads best: "1.5ms", "250ns".
    *--start = 's';
    int precision = 0;
    if (u == 0) {
      *--start = '0';
      return std::string(start, end);
    }
    if (u < kMicrosecond) {
      *--start = 'n';
    } else if (u < kMillisecond) {
      precision = 3;
      start -= 2;
      start[0] = '\xc2';  // U+00B5 micro sign
      start[1] = '\xb5';
    } else {
      precision = 6;
      *--start = 'm';
    }
    start = PutFraction(start, u, precision);
    start = PutInteger(start, u);
  } else {
    *--start = 's';
    start = PutFraction(start, u, 9);
    start = PutInteger(start, u % 60);  // u now counts whole seconds
    u /= 60;
    if (u > 0) {
      *--start = 'm';
      start = PutInteger(start, u % 60);
      u /= 60;
      if (u > 0) {  // hours are the largest unit: days differ in length
        *--start = 'h';
        start = PutInteger(start, u);
      }
    }
  }
  if (negative) *--start = '-';
  return std::string(start, end);
}

}  // namespace platform::base
