/*
 * Checks names against the metric name rule and rewrites text that breaks it, byte by byte through
 * one shared character test.
 */
#include "platform/chainmonitoring/name.hpp"

namespace platform::chainmonitoring {
namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

}  // namespace

bool IsValidName(std::string_view name) {
  for (const char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

std::string ReplaceInvalidCharacters(std::string_view in, std::string_view replacement) {
  std::string out;
  out.reserve(in.size());
  // Set while inside a run that was already replaced: with "_", "a//b" gives "a_b", not "a__b".
  bool in_run = false;
  for (const char c : in) {
    if (IsNameChar(c)) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += replacement;
      in_run = true;
    }
  }
  return out;
}

}  // namespace platform::chainmonitoring
