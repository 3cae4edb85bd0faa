/*
 * Builds a quoted, escaped copy of a text by decoding one code point at a time from its front and
 * removing the bytes it has handled. Quote gives AppendQuoted an empty string to fill;
 * AppendQuoted itself adds to whatever the caller's string already holds.
 */
#include "platform/base/quote.hpp"

#include <cstdint>

#include "platform/base/utf8.hpp"

namespace platform::base {
namespace {

// Writes exactly `digits` digits, highest first, padded with zeros: 0xa0 with 4 digits gives 00a0.
void AppendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const std::optional<Rune> rune = DecodeRune(text);
    if (!rune) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
      // Skipping a single byte lets decoding resume at the next one, so valid text after a bad
      // byte survives.
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = rune->code;
    // Tested before IsPrintable, since both characters are printable and would otherwise pass
    // unescaped.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrintable(c)) {
      out.append(text.substr(0, rune->size));
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            AppendHex(out, c, 2);
          } else if (c < 0x10000) {
            out += "\\u";
            AppendHex(out, c, 4);
          } else {
            out += "\\U";
            AppendHex(out, c, 8);
          }
      }
    }
    text.remove_prefix(rune->size);
  }
  out += '"';
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

}  // namespace platform::base
