#include "platform/chainmonitoring/http/path_pattern.hpp"

#include <algorithm>
#include <utility>

#include "platform/chainmonitoring/name.hpp"

namespace platform::chainmonitoring::http {
namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The language of ^(?:\/(?:\:?\w+|\{\w+\}))*(?:\/?)$ with \w = [0-9A-Za-z_], scanned by hand: a pattern
// comes from configuration, and a backtracking regex engine would recurse once per character.
bool IsValidPattern(std::string_view pattern) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] != '/') return false;
    if (++i == pattern.size()) return true;  // the optional final "/"
    const bool braced = pattern[i] == '{';
    if (braced || pattern[i] == ':') ++i;
    const std::size_t word_start = i;
    while (i < pattern.size() && IsWordChar(pattern[i])) ++i;
    if (i == word_start) return false;
    if (braced) {
      if (i == pattern.size() || pattern[i] != '}') return false;
      ++i;
    }
  }
  return true;
}

// Every "/{word}" of a valid pattern becomes "/:word". Braces occur nowhere else in a valid pattern.
std::string RewriteBraces(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (const char c : pattern) {
    if (c == '{') {
      out += ':';
    } else if (c != '}') {
      out += c;
    }
  }
  return out;
}

// The segment of `text` that starts at `begin` and ends before the next "/" or at the end.
std::string_view SegmentAt(std::string_view text, std::size_t begin) {
  const std::size_t end = text.find('/', begin);
  return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

// Both split at "/": the same number of segments, and every segment of the pattern that is not a
// parameter equal to the path's.
bool Matches(std::string_view pattern, std::string_view path) {
  std::size_t pattern_at = 0;
  std::size_t path_at = 0;
  while (true) {
    const std::string_view want = SegmentAt(pattern, pattern_at);
    const std::string_view have = SegmentAt(path, path_at);
    if (!want.starts_with(':') && want != have) return false;
    pattern_at += want.size();
    path_at += have.size();
    const bool pattern_done = pattern_at == pattern.size();
    const bool path_done = path_at == path.size();
    if (pattern_done || path_done) return pattern_done && path_done;
    ++pattern_at;  // past the "/"
    ++path_at;
  }
}

void RemoveExtraSeparators(std::string& text) {
  if (text.empty()) return;
  const auto duplicate =
      std::unique(text.begin(), text.end(), [](char a, char b) { return a == '_' && b == '_'; });
  text.erase(duplicate, text.end());
  if (text.front() == '_') text.erase(0, 1);
  if (text.size() > 1 && text.back() == '_') text.pop_back();
}

}  // namespace

base::Result<void> PathPatternMatcher::AddPattern(std::string_view pattern) {
  if (pattern.empty()) return base::Fail("cannot add empty path pattern");
  if (!IsValidPattern(pattern)) return base::Fail("cannot add invalid path pattern");
  std::string stored = RewriteBraces(pattern);
  const auto at = std::upper_bound(patterns_.begin(), patterns_.end(), stored);
  patterns_.insert(at, std::move(stored));
  return {};
}

std::optional<std::string_view> PathPatternMatcher::FindMatch(std::string_view path) const {
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (Matches(*it, path)) return *it;
  }
  return std::nullopt;
}

base::Result<std::string> PathPatternMatcher::GetMatch(std::string_view path) const {
  if (const auto match = FindMatch(path)) return std::string(*match);
  return base::Fail(base::Errorf("path \"{}\" cannot be matched to a pattern", path));
}

std::string CleanTitle(std::string_view pattern) {
  std::string title = ReplaceInvalidCharacters(pattern, "_");
  RemoveExtraSeparators(title);
  return title;
}

}  // namespace platform::chainmonitoring::http
