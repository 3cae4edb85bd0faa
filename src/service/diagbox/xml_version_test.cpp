/*
 * Checks that ExtractVersion answers from the first XML token alone. A start tag gives the root
 * name and version, another kind of token gives two empty strings, and a malformed or empty
 * beginning gives an error.
 */
#include "service/diagbox/xml_version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace qel::diagbox {
namespace {

TEST(ExtractVersionTest, FirstToken) {
  struct Case {
    std::string data;
    std::string root;
    std::string version;
  };
  // The prefixed row shows that prefixes are dropped from element and attribute names and that
  // attribute order does not matter: minor 7 comes first, yet the version is "1.7". A missing
  // attribute leaves its side of the full stop empty.
  const Case cases[] = {
      {R"(<EnvConfig MajorVersion="3" MinorVersion="2"><a/></EnvConfig>)", "EnvConfig", "3.2"},
      {R"(<cfg:EnvConfig xmlns:cfg="urn:x" cfg:MinorVersion="7" MajorVersion='1'>)", "EnvConfig", "1.7"},
      {R"(<Root MajorVersion="4"/>)", "Root", "4."},
      {R"(<Root MinorVersion="4"/>)", "Root", ".4"},
      {"<Root>", "Root", "."},
      // Only the first token counts: what follows it is never checked.
      {R"(<Root MajorVersion="1" MinorVersion="0"> & not well-formed <)", "Root", "1.0"},
      {R"(<?xml version="1.0" encoding="UTF-8"?><Root MajorVersion="3" MinorVersion="2"/>)", "", ""},
      {R"(<!-- generated --><Root MajorVersion="3" MinorVersion="2"/>)", "", ""},
      {"\n<Root MajorVersion=\"3\" MinorVersion=\"2\"/>", "", ""},
      {"<!DOCTYPE Root><Root/>", "", ""},
      {"<?tool run?><Root/>", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const auto version = ExtractVersion(c.data);
    ASSERT_TRUE(version.has_value()) << version.error().Text();
    EXPECT_EQ(version->root_name, c.root);
    EXPECT_EQ(version->version, c.version);
  }
}

TEST(ExtractVersionTest, MalformedStartFails) {
  EXPECT_EQ(ExtractVersion("").error().Text(), "EOF");
  // "<Root" fails because the data ends inside the tag, the last input because an attribute name
  // is repeated. Just the prefix is compared, as the reason after it is expat's wording.
  for (const std::string data : {"not xml", "<Root MajorVersion=3>", "<Root", "<Root a=\"1\" a=\"2\">"}) {
    SCOPED_TRACE(data);
    const auto version = ExtractVersion(data);
    ASSERT_FALSE(version.has_value());
    EXPECT_THAT(version.error().Text(), ::testing::StartsWith("XML syntax error on line 1: "));
  }
}

TEST(ExtractVersionTest, LargeFileIsReadOnlyToItsFirstToken) {
  std::string data = R"(<Root MajorVersion="9" MinorVersion="1">)";
  // The added 1 MiB spans many 64 KiB pieces, and the root is left unclosed; the tag lies in the
  // first piece, where the parse stops.
  data.append(1 << 20, 'x');
  EXPECT_EQ(ExtractVersion(data)->version, "9.1");
}

}  // namespace
}  // namespace qel::diagbox
