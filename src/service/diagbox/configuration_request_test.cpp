/*
 * Checks the parsing of request lines, the reading of a request from a byte source and the mapping
 * to file names, with a table of cases for each. In the two parsing tables an empty error text
 * marks a case that has to succeed; otherwise the text must match exactly. MapToFilename reports
 * no errors, so its table expects an empty name instead.
 */
#include "service/diagbox/configuration_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qel::diagbox {
namespace {

TEST(ParseConfigurationRequestTest, Table) {
  struct Case {
    std::string line;
    std::string error;  // empty: parses
  };
  // The token count is checked before the type, so the empty line reports one token and not an
  // unsupported type. Three commas make four tokens even when nothing stands between them.
  const Case cases[] = {
      {"environment,3.1,OK,2.0.1", ""},
      {"eventMetadata,,,", ""},
      {"httpClientInterface,1.0,FAILED,", ""},
      {"environment,3.1,OK,2.0,extra", "failed to parse config line, expected 4 tokens but got 5"},
      {"environment,3.1,OK", "failed to parse config line, expected 4 tokens but got 3"},
      {"", "failed to parse config line, expected 4 tokens but got 1"},
      {"Environment,3.1,OK,2.0", "unsupported configuration type \"Environment\""},
      {"environment ,3.1,OK,2.0", "unsupported configuration type \"environment \""},
      {" environment,3.1,OK,2.0", "unsupported configuration type \" environment\""},
      // Versions are kept whatever they hold, as long as the line is.
      {"environment," + std::string(30000, 'v') + ",OK," + std::string(30000, 's'), ""},
      {"environment,\t\xff \"<v>\" ,OK, sw\x01 ", ""},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters because one case holds more than 60000.
    SCOPED_TRACE(c.line.substr(0, 40));
    const auto request = ParseConfigurationRequest(c.line);
    if (c.error.empty()) {
      EXPECT_TRUE(request.has_value()) << request.error().Text();
    } else {
      ASSERT_FALSE(request.has_value());
      EXPECT_EQ(request.error().Text(), c.error);
    }
  }
  EXPECT_EQ(*ParseConfigurationRequest("environment, 3.1 ,OK,2.0"),
            (ConfigurationRequest{"environment", " 3.1 ", "OK", "2.0"}));
}

TEST(ParseRequestBodyTest, ReadsOnlyTheFirstLine) {
  struct Case {
    std::string body;
    std::string error;
  };
  // The 70000-character line exceeds the 64 KiB line limit, so reading fails before parsing
  // starts. A lone line end is a line that exists but is empty, so it gets as far as the token
  // count.
  const Case cases[] = {
      {"environment,3.1,OK,2.0\r\n", ""},
      {"environment,3.1,OK,2.0\nnot,a,request\n", ""},
      {"environment,3.1,OK,2.0", ""},
      {"", "scan failed"},
      {std::string(70000, 'x') + "\n", "scan failed"},
      {"\n", "failed to parse config line, expected 4 tokens but got 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    // Pieces of 7 bytes spread the 22-character request over several reads, so the line has to be
    // put together across them.
    platform::base::StringSource body(c.body, 7);
    const auto request = ParseRequestBody(body);
    if (c.error.empty()) {
      ASSERT_TRUE(request.has_value()) << request.error().Text();
      EXPECT_EQ(*request, (ConfigurationRequest{"environment", "3.1", "OK", "2.0"}));
    } else {
      ASSERT_FALSE(request.has_value());
      EXPECT_EQ(request.error().Text(), c.error);
    }
  }
}

TEST(MapToFilenameTest, TypeAndSubtypeTables) {
  struct Case {
    std::string type;
    std::string subtype;
    std::string want;
  };
  // The last three rows miss one table each: two have an unlisted subtype, one an unlisted type.
  const Case cases[] = {
      {"environment", "KVOR_8", "envConfig_kvor_qel_8_car"},
      {"eventMetadata", "KVOR_5", "eventMetadataConfig_kvor_qel_5_car"},
      {"httpClientInterface", "KVOR_BELGIUM_8", "httpClientInterfaceConfig_kvor_qel_8_car_belgium"},
      {"environment", "KVOR_6", ""},
      {"environment", "", ""},
      {"other", "KVOR_8", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapToFilename({c.type, "1", "", ""}, c.subtype), c.want) << c.type << " " << c.subtype;
  }
}

}  // namespace
}  // namespace qel::diagbox
