// UTF-8 decoding and the printable test shared by the text forms that quote or escape text.
//
// Pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform::base {

// One UTF-8 sequence at the start of a non-empty `s`.
struct Rune {
  char32_t code = 0;
  std::size_t size = 1;  // bytes
};

// The sequence at the start of non-empty `s`, or nullopt for a byte that starts no valid, shortest-form
// sequence (stray continuation bytes, overlong forms, surrogates, code points beyond U+10FFFF, truncation).
std::optional<Rune> DecodeRune(std::string_view s);

// Printable: letters, marks, numbers, punctuation, symbols and the ASCII space. Outside ASCII this excludes
// the code points that commonly hide in text: controls, spaces other than U+0020, line and paragraph
// separators, format characters, private use and non-characters. Unassigned code points count as printable
// (telling them apart needs the Unicode tables).
bool IsPrintable(char32_t c);

}  // namespace platform::base
