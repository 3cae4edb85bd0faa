#include "platform/base/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/base/utf8.hpp"

namespace platform::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// True for the ASCII bytes a JSON string holds as they are: not a control character, not '"' or '\\',
// and not one of the HTML-sensitive '<', '>', '&'. Bytes from 0x80 up are checked as UTF-8.
constexpr std::array<bool, 256> kSafeAscii = [] {
  std::array<bool, 256> safe{};
  for (int c = 0x20; c < 0x80; ++c) safe[c] = true;
  for (const char c : {'"', '\\', '<', '>', '&'}) safe[static_cast<unsigned char>(c)] = false;
  return safe;
}();

void AppendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

template <class Integer>
void AppendInteger(std::string& out, Integer value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// The shortest round-trip digits of a float and the decimal exponent of the first one: the value is
// d.ddd x 10^exponent. Read from to_chars' scientific form, which gives exactly those digits.
struct DecimalDigits {
  bool negative = false;
  char digits[16] = {};
  int count = 0;
  int exponent = 0;
};

DecimalDigits ShortestDigits(float value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  DecimalDigits decimal;
  const char* p = text;
  if (*p == '-') {
    decimal.negative = true;
    ++p;
  }
  for (; *p != 'e'; ++p) {
    if (*p != '.') decimal.digits[decimal.count++] = *p;
  }
  ++p;  // 'e'
  const bool negative_exponent = *p == '-';
  ++p;  // the exponent's sign
  std::from_chars(p, result.ptr, decimal.exponent);
  if (negative_exponent) decimal.exponent = -decimal.exponent;
  return decimal;
}

// "1e-7", "3.4028235e+38": the first digit, the others after a point, and the exponent with its sign.
void AppendExponentNotation(std::string& out, const DecimalDigits& decimal) {
  out.append(decimal.digits, 1);
  if (decimal.count > 1) {
    out += '.';
    out.append(decimal.digits + 1, static_cast<std::size_t>(decimal.count - 1));
  }
  out += decimal.exponent < 0 ? "e-" : "e+";
  AppendInteger(out, std::abs(decimal.exponent));
}

// "123456790", "0.1", "0.000001": the digits with the point moved into place and zeros filled in.
void AppendPlainNotation(std::string& out, const DecimalDigits& decimal) {
  const int point = decimal.exponent + 1;  // digits before the decimal point
  const auto count = static_cast<std::size_t>(decimal.count);
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(decimal.digits, count);
  } else if (point >= decimal.count) {
    out.append(decimal.digits, count);
    out.append(static_cast<std::size_t>(point - decimal.count), '0');
  } else {
    out.append(decimal.digits, static_cast<std::size_t>(point));
    out += '.';
    out.append(decimal.digits + point, count - static_cast<std::size_t>(point));
  }
}

}  // namespace

Result<void> AppendJsonFloat32(std::string& out, float value) {
  if (std::isnan(value)) return Fail("json: unsupported value: NaN");
  if (std::isinf(value)) {
    return Fail(value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  }
  const DecimalDigits decimal = ShortestDigits(value);
  if (decimal.negative) out += '-';
  const float magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6F || magnitude >= 1e21F)) {
    AppendExponentNotation(out, decimal);
  } else {
    AppendPlainNotation(out, decimal);
  }
  return {};
}

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const unsigned char* run = p;  // start of the bytes not yet copied, all of them safe
  const auto flush = [&out, &run](const unsigned char* upto) {
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(upto - run));
  };
  while (p < end) {
    if (kSafeAscii[*p]) {
      ++p;
      continue;
    }
    if (*p < 0x80) {
      flush(p);
      AppendAsciiEscape(out, *p);
      run = ++p;
      continue;
    }
    const auto rune =
        DecodeRune(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
    if (!rune) {
      flush(p);
      out += "\\ufffd";
      run = ++p;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8, E2 80 A9) end lines in JavaScript.
    const std::size_t size = rune->size;
    if (size == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      flush(p);
      out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
      p += size;
      run = p;
      continue;
    }
    p += size;
  }
  flush(end);
  out += '"';
}

void JsonWriter::Separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

JsonWriter& JsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  Separate();
  AppendJsonString(out_, key);
  out_ += ':';
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  Separate();
  AppendJsonString(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
  Separate();
  AppendInteger(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Uint(std::uint64_t value) {
  Separate();
  AppendInteger(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Float32(float value) {
  if (!std::isfinite(value)) {
    // Refused: nothing is appended, only the first failure is kept.
    if (!failure_) failure_ = std::make_unique<Error>(AppendJsonFloat32(out_, value).error());
    return *this;
  }
  Separate();
  (void)AppendJsonFloat32(out_, value);  // cannot fail for a finite value
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  Separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  Separate();
  out_ += json;
  return *this;
}

}  // namespace platform::base
