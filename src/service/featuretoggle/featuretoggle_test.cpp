/*
 * Writes short YAML texts to a temporary directory and checks what FeatureToggles::New makes of
 * them: either toggles to query or an error whose complete text is compared.
 */
#include "service/featuretoggle/featuretoggle.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace qel::featuretoggle {
namespace {

using qel::testing::TempDir;

TEST(FeatureTogglesTest, ReadsTheFeaturesSection) {
  TempDir dir;
  // "no" and "On" exercise the older spellings, and the section "other" shows that its x: false
  // has no effect.
  auto toggles = FeatureToggles::New(dir.Write(
      "t.yml",
      "other:\n  x: false\nfeatures:\n  eventcontext: false\n  openevents: true\n  legacy: no\n  b: On\n"));
  ASSERT_TRUE(toggles) << toggles.error().Text();
  EXPECT_FALSE(toggles->IsEnabled("eventcontext"));
  EXPECT_TRUE(toggles->IsEnabled("openevents"));
  EXPECT_FALSE(toggles->IsEnabled("legacy"));
  EXPECT_TRUE(toggles->IsEnabled("b"));
  EXPECT_TRUE(toggles->IsEnabled("x"));  // other sections are ignored
  EXPECT_TRUE(toggles->IsEnabled("unknown"));
}

TEST(FeatureTogglesTest, MissingOrEmptyFeaturesEnableEverything) {
  TempDir dir;
  // Three ways to hold no toggles: no "features" section, an empty file, and a section with
  // nothing under it. The first even sets a to false, but in another section.
  for (const char* text : {"other:\n  a: false\n", "", "features:\n"}) {
    auto toggles = FeatureToggles::New(dir.Write("t.yml", text));
    ASSERT_TRUE(toggles) << text << ": " << toggles.error().Text();
    EXPECT_TRUE(toggles->IsEnabled("a"));
  }
}

TEST(FeatureTogglesTest, StrictDecodingErrors) {
  TempDir dir;
  struct Case {
    std::string text;
    std::string error;
  };
  // Toggle errors name the section first and then the toggle. The duplicate key is already refused
  // by the YAML parser, so that error gives line numbers instead.
  const Case cases[] = {
      {"version: 1\nfeatures:\n  a: false\n", "entry \"version\": expected a mapping, got an integer"},
      {"features:\n  a: 1\n", "entry \"features\": toggle \"a\": expected a boolean, got an integer"},
      {"features:\n  a: maybe\n", "entry \"features\": toggle \"a\": expected a boolean, got a text"},
      {"features:\n  a:\n", "entry \"features\": toggle \"a\": expected a boolean, got nothing"},
      {"features:\n  a: true\n  a: false\n", "yaml: line 3: mapping key \"a\" already defined at line 2"},
      {"- features\n", "expected a mapping at the top level, got a list"},
  };
  for (const Case& c : cases) {
    auto toggles = FeatureToggles::New(dir.Write("t.yml", c.text));
    ASSERT_FALSE(toggles) << c.text;
    EXPECT_EQ(toggles.error().Text(), c.error);
  }
}

TEST(FeatureTogglesTest, ReadErrorsAreReturned) {
  auto empty_path = FeatureToggles::New("");
  ASSERT_FALSE(empty_path);
  // The path would stand before the colon; here it is empty.
  EXPECT_EQ(empty_path.error().Text(), "open : no such file or directory");
}

}  // namespace
}  // namespace qel::featuretoggle
