/*
 * Checks CleanPath and JoinPath against tables of inputs and exact results, printing the input of
 * a failing row.
 */
#include "platform/amqp/enumeration_files/path.hpp"

#include <gtest/gtest.h>

namespace platform::amqp::enumeration_files {
namespace {

// Unmatched ".." elements survive only in relative paths, while names that merely start with dots,
// such as "..a" and ".b", are ordinary elements.
TEST(PathTest, CleanPath) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "."},
      {"/", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b///c", "a/b/c"},
      {"./a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/../..", ".."},
      {"../../a/../b", "../../b"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"a/..", "."},
      {"..a/.b", "..a/.b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

// A leading slash in the name does not restart at the root, but ".." still climbs: "/etc/a" with
// "../b/x.yml" gives "/etc/b/x.yml". With an empty base the slash stays.
TEST(PathTest, JoinPathKeepsNamesBelowTheBase) {
  struct Case {
    std::string_view base, name, path;
  };
  const Case cases[] = {
      {"/etc/a", "x.yml", "/etc/a/x.yml"},
      {"/etc/a", "../b/x.yml", "/etc/b/x.yml"},
      {"/etc/a", "/x.yml", "/etc/a/x.yml"},
      {"/etc/a/", "//sub/./x.yml", "/etc/a/sub/x.yml"},
      {"", "x.yml", "x.yml"},
      {"", "/x.yml", "/x.yml"},
      {"", "./a/../x.yml", "x.yml"},
      {"conf", "x.yml", "conf/x.yml"},
      {"/etc/a", "", "/etc/a"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.base, c.name), c.path) << c.base << " + " << c.name;
}

}  // namespace
}  // namespace platform::amqp::enumeration_files
