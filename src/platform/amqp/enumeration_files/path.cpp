/*
 * Builds the cleaned path in one left-to-right pass: `r` walks the input, `out` collects the kept
 * elements, and `dotdot` marks the length below which ".." may not cut. JoinPath only glues its
 * parts with a slash and leaves the tidying to CleanPath.
 */
#include "platform/amqp/enumeration_files/path.hpp"

namespace platform::amqp::enumeration_files {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  // Where the output may be cut back to by "..": past the root, or past leading ".." elements.
  std::size_t dotdot = 0;
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // For "a/b/../c", `out` is "a/b" here; `w` stops at the slash, which is cut too, leaving
      // "a", and "c" then brings its own separator.
      if (out.size() > dotdot) {
        // Drop the last element.
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // Raises the floor so that a further ".." is appended instead of removing this one:
        // "../.." stays whole.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view base, std::string_view name) {
  if (base.empty() && name.empty()) return "";
  if (base.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(base);
  std::string joined(base);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

}  // namespace platform::amqp::enumeration_files
