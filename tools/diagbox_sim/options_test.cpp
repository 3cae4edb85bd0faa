/*
 * Feeds ParseOptions argument lists built in code, so the command line is checked with no
 * connection made. Accepted lines are compared field by field, refused ones by their error text.
 * The long accepted lines must succeed before their fields are read, and otherwise print the
 * parser's error. Refusals sit in one table, where a further rule needs one more row.
 */
#include "diagbox_sim/options.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace diagbox_sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

platform::base::Result<Options> Parse(std::vector<std::string_view> args) { return ParseOptions(args); }

TEST(OptionsTest, ReadsEveryOptionInBothForms) {
  // A rate may carry "/s" or stand bare, 1m30s must add up to 90 seconds, and a repeated
  // --configuration must collect its values in order instead of keeping the last.
  auto options =
      Parse({"--target", "10.0.0.2:8081", "--duration=1m30s", "--timeout", "5s", "--variables", "7",
             "--variable-rate", "500/s", "--events-rate=2.5", "--event-context", "--counters-every", "5s",
             "--open-events-every=250ms", "--configuration", "environment,3.1,OK,2.0",
             "--configuration=eventMetadata,1.0,OK,2.0", "--quiet", "--json"});
  ASSERT_TRUE(options) << options.error().Text();
  EXPECT_EQ(options->target, "10.0.0.2:8081");
  EXPECT_EQ(options->duration, seconds(90));
  EXPECT_EQ(options->timeout, seconds(5));
  EXPECT_EQ(options->variables, 7);
  EXPECT_EQ(options->variable_rate, 500.0);
  EXPECT_EQ(options->events_rate, 2.5);
  EXPECT_TRUE(options->event_context);
  EXPECT_EQ(options->counters_every, seconds(5));
  EXPECT_EQ(options->open_events_every, milliseconds(250));
  EXPECT_THAT(options->configuration_requests,
              ElementsAre("environment,3.1,OK,2.0", "eventMetadata,1.0,OK,2.0"));
  EXPECT_TRUE(options->quiet);
  EXPECT_TRUE(options->json);
}

TEST(OptionsTest, DefaultsAndReplay) {
  auto options = Parse({"--replay", "session.txt", "--as-fast-as-possible"});
  ASSERT_TRUE(options) << options.error().Text();
  EXPECT_EQ(options->target, "127.0.0.1:8080");
  EXPECT_EQ(options->timeout, seconds(30));
  EXPECT_FALSE(options->duration);
  EXPECT_EQ(options->replay, "session.txt");
  EXPECT_TRUE(options->as_fast_as_possible);
  // Zero is a rate like any other here: the optional must hold 0.0, because an empty one means no
  // stream.
  EXPECT_EQ(Parse({"--variable-rate", "0"})->variable_rate, 0.0);
  // --help does not end the parsing, so an unknown option after it is still an error. Alone it is
  // accepted, although it leaves nothing to send.
  EXPECT_TRUE(Parse({"--help", "--bogus-later-ignored=1"}).error().Text().starts_with("unknown option"));
  EXPECT_TRUE(Parse({"--help"})->help);
}

TEST(OptionsTest, RejectsWhatCannotRun) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  for (const Case& test : {
           Case{{}, "nothing to send"},
           Case{{"--frobnicate"}, "unknown option \"--frobnicate\""},
           Case{{"variables"}, "unknown option \"variables\""},
           Case{{"--duration"}, "--duration needs a value"},
           Case{{"--quiet=yes"}, "--quiet takes no value"},
           Case{{"--variable-rate", "-5"}, "--variable-rate: rate must be 0 or more per second"},
           Case{{"--variable-rate", "fast"}, "--variable-rate: parsing \"fast\": invalid syntax"},
           Case{{"--events-rate", "1", "--duration", "0s"}, "--duration: duration must be above 0"},
           Case{{"--counters-every", "5"}, "--counters-every: missing unit in duration \"5\""},
           Case{{"--variable-rate", "1", "--variables", "0"}, "--variables: must be 1 to 1000000"},
           Case{{"--variables", "5"}, "--variables needs --variable-rate"},
           Case{{"--event-context", "--variable-rate", "1"}, "--event-context needs --events-rate"},
           Case{{"--replay", "s.txt", "--events-rate", "1"},
                "--replay replaces generated traffic: drop --events-rate"},
           Case{{"--variable-rate", "1", "--as-fast-as-possible"}, "--as-fast-as-possible needs --replay"},
       }) {
    auto options = Parse(test.args);
    // Ends the test at the first line that is wrongly accepted, since such a result has no error
    // to read. A wrong message below lets the remaining rows run.
    ASSERT_FALSE(options) << test.error;
    EXPECT_THAT(options.error().Text(), HasSubstr(test.error));
  }
}

}  // namespace
}  // namespace diagbox_sim
