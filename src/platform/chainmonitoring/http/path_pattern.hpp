// PathPatternMatcher: the path patterns whose HTTP requests are timed, and the cleaning that turns a
// pattern into a part of a histogram title.
//
// A pattern is a path of literal words and parameters (":name", or "{name}" when added, which is stored as
// ":name"); a parameter matches any single segment. Patterns are kept in ascending byte order, and a path is
// matched against them from the greatest to the smallest.
//
// A matcher is a plain value owned by whoever measures (a recorder, a client trace). Fill it before use:
// AddPattern must not run concurrently with anything else on the same matcher; the const operations may be
// called from any number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace platform::chainmonitoring::http {

class PathPatternMatcher {
 public:
  PathPatternMatcher() = default;

  // Adds `pattern` and keeps the list sorted. A pattern is zero or more segments, each "/" followed by a
  // word, ":" and a word, or a word in braces (words: ASCII letters, digits, "_"), optionally ending in
  // "/". Errors: "cannot add empty path pattern", "cannot add invalid path pattern".
  base::Result<void> AddPattern(std::string_view pattern);

  // The greatest pattern that matches `path`: as many "/"-separated segments as the path, every literal
  // segment equal to the path's. Error: "path \"<path>\" cannot be matched to a pattern".
  base::Result<std::string> GetMatch(std::string_view path) const;

  // As GetMatch, without allocating: a view of the stored pattern, valid until the next AddPattern or the
  // matcher's destruction.
  std::optional<std::string_view> FindMatch(std::string_view path) const;

  // The stored patterns, ascending.
  const std::vector<std::string>& Patterns() const { return patterns_; }

 private:
  std::vector<std::string> patterns_;
};

inline PathPatternMatcher NewPathPatternMatcher() { return PathPatternMatcher(); }

// `pattern` as a part of a histogram title: every run of characters outside the metric name rule becomes
// "_", runs of "_" collapse, then one leading "_" and (when more than one character is left) one trailing
// "_" are dropped. "/counters/snapshot" gives "counters_snapshot", "/devices/:id" gives "devices_id".
std::string CleanTitle(std::string_view pattern);

}  // namespace platform::chainmonitoring::http
