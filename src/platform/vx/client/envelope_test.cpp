/*
 * Runs tables of paths and methods through validation and kind derivation, and marshals one empty
 * object and one value that JSON cannot hold. Error texts are compared in full, so rewording a
 * message in the code breaks these tests.
 */
#include "platform/vx/client/envelope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace platform::vx::client {
namespace {

TEST(EnvelopeTest, Validate) {
  struct Case {
    std::string path;
    std::string method;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"/v2/trainsystemsmonitoringdatameasurements", "PUT", ""},
      {"/v1/trainsystemsmonitoringdataopenevents", "POST", ""},
      {"", "PUT", "path \"\" does not start with /"},
      {"v2/x", "GET", "path \"v2/x\" does not start with /"},  // the path is checked first
      {"/v2/x", "GET", "method \"GET\" is not PUT or POST"},
      {"/v2/x", "put", "method \"put\" is not PUT or POST"},
      {"/v2/x", "", "method \"\" is not PUT or POST"},
  };
  for (const Case& c : cases) {
    // The message and retry fields keep their defaults; Validate reads neither, so the cases vary
    // only path and method.
    const Envelope envelope{.path = c.path, .method = c.method};
    const auto valid = envelope.Validate();
    EXPECT_EQ(valid ? "" : valid.error().Text(), c.error) << c.path << " " << c.method;
  }
}

TEST(EnvelopeTest, MarshalGivesTheDocumentsJson) {
  EXPECT_EQ(Envelope{.message = messages::EmptyObject{}}.Marshal(), "{}");
  messages::CountersMessage counters;
  counters.counters.counters.push_back({.counter_name = "c", .counter_value = INFINITY});
  const auto body = Envelope{.message = counters}.Marshal();
  // Stops the test if marshalling succeeded, as there would be no error to read below.
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().Text(), "json: unsupported value: +Inf");
}

TEST(EnvelopeTest, DocumentKindFromThePath) {
  // "openevents" stays as it is: only the whole name "conditionmonitoringevents" is shortened to
  // "events", not other names with that ending.
  const std::pair<std::string, std::string> cases[] = {
      {"/v2/trainsystemsmonitoringdataconditionmonitoringevents", "events"},
      {"/v2/trainsystemsmonitoringdatameasurements", "measurements"},
      {"/v2/trainsystemsmonitoringdataperformancecounters", "counters"},
      {"/v1/trainsystemsmonitoringdataopenevents", "openevents"},
      {"/v3/other path", "other_path"},
      {"/v2/", "other"},
      {"", "other"},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(DocumentKind(path), kind) << path;
}

}  // namespace
}  // namespace platform::vx::client
