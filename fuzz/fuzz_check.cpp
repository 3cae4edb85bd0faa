/*
 * Reports a failed property on standard error before aborting, and escapes raw input so that such
 * reports stay readable.
 */
#include "fuzz_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace qel::fuzz {

void CheckFailed(const char* condition, const char* file, int line, std::string_view detail) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n  %.*s\n", file, line, condition,
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string Printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : bytes) {
    // Without the unsigned cast a byte such as 0xFF could be negative and index outside kHex; 0x0A
    // becomes \x0a.
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  out += '"';
  return out;
}

}  // namespace qel::fuzz
