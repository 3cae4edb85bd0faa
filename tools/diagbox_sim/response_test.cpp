/*
 * Feeds wire text through a StringSource to ReadResponse and compares the parsed answer or the
 * exact error text. Accepted forms and failures are two tables of named cases, each run by one
 * parameterized test. Accepted forms are read twice, in one piece and byte by byte, so that line
 * ends, chunk sizes and bodies are also split between reads.
 */
#include "diagbox_sim/response.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace diagbox_sim {
namespace {

using platform::base::StringSource;

// `name` becomes part of the gtest test name, so it must be unique in its table and consist of
// letters, digits or underscores.
struct ParseCase {
  std::string name;
  std::string wire;
  int status;
  std::string body;
};

// Cases show as their names where gtest prints the parameter (and so in the test names ctest lists).
void PrintTo(const ParseCase& test, std::ostream* os) { *os << test.name; }

class ResponseParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ResponseParseTest, ParsesWholeOrByteByByte) {
  const ParseCase& test = GetParam();
  for (std::size_t piece : {0, 1}) {  // all at once, and one byte per read as a slow network delivers it
    StringSource source(test.wire, piece);
    auto response = ReadResponse(source);
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->status, test.status);
    EXPECT_EQ(response->body, test.body);
  }
}

// In "Chunked", "3;ext=1" takes abc, A is hexadecimal for the ten digits, and the trailer field
// after the 0 chunk is read but not kept. "UntilClose" has no length, so the end of the source
// completes it. "NoContent" finishes without one because of its status.
INSTANTIATE_TEST_SUITE_P(
    Forms, ResponseParseTest,
    ::testing::Values(
        ParseCase{"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
        ParseCase{"NoBody", "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\n\r\n", 429, ""},
        ParseCase{"Chunked",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\nA\r\n0123456789\r\n"
                  "0\r\nTrailer: x\r\n\r\n",
                  200, "abc0123456789"},
        ParseCase{"InterimSkipped",
                  "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\n\r\nno", 400,
                  "no"},
        ParseCase{"UntilClose", "HTTP/1.0 500 Internal Server Error\r\n\r\nbroken", 500, "broken"},
        ParseCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
        ParseCase{"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 200, "ok"}),
    [](const auto& test_info) { return test_info.param.name; });

// Fields that repeat are not merged: X-A and x-a stay two of the four entries, and a lookup in
// either letter case finds the first, "1".
TEST(ResponseTest, KeepsReasonAndHeadersInOrder) {
  StringSource source(
      "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
      "X-A: 1\r\nx-a: 2\r\nContent-Length: 0\r\n\r\n");
  auto response = ReadResponse(source);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->reason, "Internal Server Error");
  EXPECT_EQ(response->Header("content-type"), "application/json");
  EXPECT_EQ(response->Header("X-A"), "1");
  EXPECT_EQ(response->headers.size(), 4u);
}

struct ErrorCase {
  std::string name;
  std::string wire;
  std::string error;
};

// gtest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase.
void PrintTo(const ErrorCase& test, std::ostream* os) { *os << test.name; }

class ResponseErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ResponseErrorTest, Fails) {
  StringSource source(GetParam().wire);
  auto response = ReadResponse(source);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().Text(), GetParam().error);
}

// "ChunkLongerThanSaid" takes ab as the chunk and then finds c where the empty line should be.
// "HugeHeader" has no line end: its 3 + 65537 unread bytes pass the limit of 65536 before the
// source ends, so the error is not "answer ended early". "HugeBody" fails on the announced length
// alone, before any body is read.
INSTANTIATE_TEST_SUITE_P(
    Errors, ResponseErrorTest,
    ::testing::Values(
        ErrorCase{"NothingArrived", "", "connection closed without an answer"},
        ErrorCase{"NotHttp", "SSH-2.0-OpenSSH\r\n\r\n", "malformed answer: status line"},
        ErrorCase{"BadStatus", "HTTP/1.1 2x0 OK\r\n\r\n", "malformed answer: status line"},
        ErrorCase{"HeadCutOff", "HTTP/1.1 200 OK\r\nContent-Len", "answer ended early"},
        ErrorCase{"BodyCutOff", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "answer ended early"},
        ErrorCase{"FieldWithoutColon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", "malformed answer: header field"},
        ErrorCase{"BadLength", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
                  "malformed answer: content length"},
        ErrorCase{"BadChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
                  "malformed answer: chunk size"},
        ErrorCase{"ChunkLongerThanSaid", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n",
                  "malformed answer: chunk end"},
        ErrorCase{"HugeHeader", "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxAnswerHead + 1, 'a'),
                  "answer header too large"},
        ErrorCase{"HugeBody", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n",
                  "answer body too large"}),
    [](const auto& test_info) { return test_info.param.name; });

}  // namespace
}  // namespace diagbox_sim
