// TrimSpace: a line of a Diagbox stream without its leading and trailing white space.
//
// White space is the ASCII set (tab, line feed, vertical tab, form feed, carriage return, space) and the
// other Unicode White_Space code points in UTF-8: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000. Bytes that are no valid UTF-8 are never white space. Nothing inside the
// text is touched.
//
// Runs on every line of the streams: a line that starts and ends with a printable ASCII character, the
// usual case, is returned after two byte tests. Pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace qel::streams {

namespace text_internal {

inline bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The number of bytes of the non-ASCII white-space code point that `s` starts with, or 0.
inline std::size_t LeadingUnicodeSpace(std::string_view s) {
  if (s.size() >= 2 && s[0] == '\xC2' && (s[1] == '\x85' || s[1] == '\xA0')) return 2;
  if (s.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  const auto b2 = static_cast<unsigned char>(s[2]);
  switch (static_cast<unsigned char>(s[0])) {
    case 0xE1:  // U+1680
      return b1 == 0x9A && b2 == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F; U+205F
      if (b1 == 0x80) return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
      return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// The number of bytes of the non-ASCII white-space code point that `s` ends with, or 0. A UTF-8 sequence
// is recognised by its last bytes alone: continuation bytes never start a sequence.
inline std::size_t TrailingUnicodeSpace(std::string_view s) {
  if (s.size() >= 3 && LeadingUnicodeSpace(s.substr(s.size() - 3)) == 3) return 3;
  if (s.size() >= 2 && LeadingUnicodeSpace(s.substr(s.size() - 2)) == 2) return 2;
  return 0;
}

}  // namespace text_internal

inline std::string_view TrimSpace(std::string_view s) {
  using text_internal::IsAsciiSpace;
  for (;;) {
    if (s.empty()) return s;
    const auto first = static_cast<unsigned char>(s.front());
    if (first < 0x80) {
      if (!IsAsciiSpace(first)) break;
      s.remove_prefix(1);
    } else if (const std::size_t size = text_internal::LeadingUnicodeSpace(s); size != 0) {
      s.remove_prefix(size);
    } else {
      break;
    }
  }
  for (;;) {
    if (s.empty()) return s;
    const auto last = static_cast<unsigned char>(s.back());
    if (last < 0x80) {
      if (!IsAsciiSpace(last)) break;
      s.remove_suffix(1);
    } else if (const std::size_t size = text_internal::TrailingUnicodeSpace(s); size != 0) {
      s.remove_suffix(size);
    } else {
      break;
    }
  }
  return s;
}

}  // namespace qel::streams
