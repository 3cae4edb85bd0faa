// ASCII text helpers for the HTTP code: header names and tokens such as "close" compare without regard to
// letter case, and only ASCII letters fold.
//
// Pure functions: callable from any thread.
#pragma once

#include <algorithm>
#include <string_view>

namespace platform::http {

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

}  // namespace platform::http
