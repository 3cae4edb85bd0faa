// Lexical path handling for the enumeration files: where an entry's file name lies below the configured
// base directory. Purely textual (no file system access, symbolic links are not followed).
//
// Pure functions; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform::amqp::enumeration_files {

// The shortest path naming the same file by lexical processing alone: repeated "/" become one, "."
// elements go, an element followed by ".." goes with it, ".." at the root of a rooted path goes, and a
// trailing "/" goes. An empty result is ".".
std::string CleanPath(std::string_view path);

// `base` and `name` joined with "/" and cleaned. An empty element is left out (both empty give ""); a name
// that begins with "/" still lies below the base: JoinPath("/etc/a", "/x.yml") is "/etc/a/x.yml".
std::string JoinPath(std::string_view base, std::string_view name);

}  // namespace platform::amqp::enumeration_files
