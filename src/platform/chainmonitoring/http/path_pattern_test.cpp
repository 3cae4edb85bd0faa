/*
 * Tests which path patterns are accepted and how they are stored, which stored pattern a path is
 * matched to, and what title text a pattern yields. Acceptance is compared with the regular
 * expression that defines the language, so those cases carry no expected result; matching and
 * cleaning use tables of inputs and outputs. Each test builds the matchers it needs, so the tests
 * share no state.
 */
#include "platform/chainmonitoring/http/path_pattern.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace platform::chainmonitoring::http {
namespace {

using ::testing::ElementsAre;

TEST(PathPatternMatcherTest, AcceptsExactlyTheLanguageOfThePatternExpression) {
  // The expression patterns are defined by; the matcher checks them without a regex engine.
  const std::regex definition(R"(^(?:\/(?:\:?\w+|\{\w+\}))*(?:\/?)$)");
  // Many cases differ from a valid pattern in one place. In "/a/:b:c" the word "b" ends at the
  // second ":", where only "/" may follow; in "//" the first "/" is followed by neither a word nor
  // the end.
  const std::string cases[] = {
      "/",
      "/configuration",
      "/configuration/",
      "/counters/snapshot",
      "/devices/:id",
      "/devices/{id}",
      "/a/{b}/:c/",
      "/A_9/z",
      "/a-b",
      "a",
      "a/b",
      "//",
      "/a//",
      "/:",
      "/{}",
      "/{a",
      "/{a}b",
      "/::a",
      "/:{a}",
      "/{:a}",
      "/a b",
      "/a\n",
      "/\xc3\xa9",
      "/a/:b:c",
      "/a.b",
      "/a?x=1",
  };
  for (const std::string& pattern : cases) {
    PathPatternMatcher pm;
    const auto added = pm.AddPattern(pattern);
    const bool valid = std::regex_match(pattern, definition);
    EXPECT_EQ(added.has_value(), valid) << pattern;
    if (!valid) {
      ASSERT_FALSE(added.has_value());
      EXPECT_EQ(added.error().Text(), "cannot add invalid path pattern") << pattern;
    }
  }
}

// The expression accepts the empty string, so this refusal is a check of its own, made before the
// syntax check and with its own text.
TEST(PathPatternMatcherTest, RejectsTheEmptyPattern) {
  PathPatternMatcher pm;
  const auto added = pm.AddPattern("");
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().Text(), "cannot add empty path pattern");
  EXPECT_TRUE(pm.Patterns().empty());
}

// Duplicates are kept, so "/b" is stored twice, and a pattern sorts before the longer ones it is a
// prefix of.
TEST(PathPatternMatcherTest, StoresBracedParametersInColonFormSortedAscending) {
  PathPatternMatcher pm = NewPathPatternMatcher();
  for (const char* pattern : {"/devices/{id}", "/b", "/a/{x}/{y}/", "/a", "/b"}) {
    ASSERT_TRUE(pm.AddPattern(pattern).has_value()) << pattern;
  }
  EXPECT_THAT(pm.Patterns(), ElementsAre("/a", "/a/:x/:y/", "/b", "/b", "/devices/:id"));
}

TEST(PathPatternMatcherTest, MatchesTheGreatestPatternWithEqualSegments) {
  PathPatternMatcher pm;
  // Sorted and searched from the greatest, these are tried as "/x/:y/", "/devices/list",
  // "/devices/:id", "/configuration", "/a", "/:any", "/". The order of adding has no influence.
  for (const char* pattern :
       {"/configuration", "/devices/{id}", "/devices/list", "/:any", "/a", "/", "/x/:y/"}) {
    ASSERT_TRUE(pm.AddPattern(pattern).has_value()) << pattern;
  }
  struct Case {
    std::string path;
    std::string match;  // empty: no pattern matches
  };
  // The leading "/" makes an empty first segment, which is why "configuration" fails. "/x/:y/" has
  // four segments and "/x/1" three, so they do not match.
  const Case cases[] = {
      {"/configuration", "/configuration"},
      {"/configuration/", ""},  // one segment more
      {"/Configuration", "/:any"},
      {"/devices/42", "/devices/:id"},
      {"/devices/42/x", ""},
      {"/devices/list", "/devices/list"},  // "l" sorts after ":", so the literal wins
      {"/devices/", "/devices/:id"},       // a parameter matches any segment, the empty one too
      {"/a", "/a"},
      {"/b", "/:any"},
      {"/", "/:any"},  // "/:any" sorts after "/" and its parameter matches the empty segment
      {"", ""},
      {"configuration", ""},
      {"/x/1/", "/x/:y/"},
      {"/x/1", ""},
  };
  for (const Case& c : cases) {
    const auto match = pm.GetMatch(c.path);
    // An empty string can stand for "no match" because AddPattern refuses the empty pattern.
    if (c.match.empty()) {
      ASSERT_FALSE(match.has_value()) << c.path << " matched " << *match;
      EXPECT_EQ(match.error().Text(), "path \"" + c.path + "\" cannot be matched to a pattern");
      EXPECT_FALSE(pm.FindMatch(c.path).has_value());
    } else {
      ASSERT_TRUE(match.has_value()) << c.path << ": " << match.error().Text();
      EXPECT_EQ(*match, c.match) << c.path;
      EXPECT_EQ(pm.FindMatch(c.path), c.match) << c.path;
    }
  }
}

TEST(PathPatternMatcherTest, EmptyMatcherMatchesNothing) {
  const PathPatternMatcher pm;
  const auto match = pm.GetMatch("/");
  ASSERT_FALSE(match.has_value());
  EXPECT_EQ(match.error().Text(), "path \"/\" cannot be matched to a pattern");
}

TEST(CleanTitleTest, ReplacesInvalidRunsAndTrimsOneSeparatorAtEachEnd) {
  struct Case {
    std::string_view pattern;
    std::string_view title;
  };
  // Replacing comes first, then collapsing, then trimming: "__a___b__" becomes "_a_b_" and then
  // "a_b". The two bytes of a non-ASCII letter form one run together with a "/" beside them.
  const Case cases[] = {
      {"", ""},
      {"/", ""},
      {"_", ""},
      {"/configuration", "configuration"},
      {"/configuration/", "configuration"},
      {"/counters/snapshot", "counters_snapshot"},
      {"/devices/:id", "devices_id"},
      {"/v2/trainsystemsmonitoringdatameasurements", "v2_trainsystemsmonitoringdatameasurements"},
      {"__a___b__", "a_b"},
      {"/a b//c", "a_b_c"},
      {"a/", "a"},
      {"a", "a"},
      {"x-y.z", "x-y.z"},
      {"/\xc3\xa9t\xc3\xa9", "t"},
      {"//:x//", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanTitle(c.pattern), c.title) << c.pattern;
}

}  // namespace
}  // namespace platform::chainmonitoring::http
