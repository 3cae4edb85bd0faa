/*
 * Checks the error answer as a recording writer receives it, and the escaping of the body alone.
 */
#include "service/outputs/error_response.hpp"

#include <gtest/gtest.h>

#include "testing/fake_http.hpp"

namespace qel::outputs {
namespace {

TEST(ErrorResponseTest, WritesTheJsonBodyWithItsLength) {
  qel::testing::RecordingResponseWriter writer;
  ErrorResponse(writer, 400, "bad line");
  EXPECT_EQ(writer.Code(), 400);
  EXPECT_EQ(writer.Body(), R"({"error":"[ERROR] bad line"})");
  // 10 characters up to the opening quote of the value, 8 for "[ERROR] ", 8 for "bad line" and 2
  // to close.
  EXPECT_EQ(writer.Body().size(), 28u);
  EXPECT_EQ(writer.SentHeaders().Get("Content-Type"), "application/json");
  EXPECT_EQ(writer.SentHeaders().Get("Content-Length"), "28");
}

TEST(ErrorResponseTest, EscapesMarkupAndQuotes) {
  EXPECT_EQ(ErrorBody("a <b> & \"c\""), R"({"error":"[ERROR] a \u003cb\u003e \u0026 \"c\""})");
}

}  // namespace
}  // namespace qel::outputs
