/*
 * Checks header storage and content type detection in memory, without sockets. The header tests
 * build a `Headers` with Add, Set and Delete and compare the whole list from Fields, so a change
 * of order, spelling or count fails them as well as a wrong value. The detection test runs a table
 * of byte strings through DetectContentType and expects one exact content type for each row.
 */
#include "platform/http/handler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::http {
namespace {

using ::testing::ElementsAre;
using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(HeadersTest, NamesCompareWithoutCaseAndOrderIsKept) {
  Headers headers;
  headers.Add("Content-Type", "text/plain");
  headers.Add("X-Id", "1");
  headers.Add("x-id", "2");
  headers.Add("Accept", "*/*");

  // Lookups use other spellings than the ones stored, while Fields below must still return the
  // stored ones.
  EXPECT_EQ(headers.Get("CONTENT-type"), "text/plain");
  EXPECT_THAT(headers.Values("X-ID"), ElementsAre("1", "2"));
  EXPECT_TRUE(headers.Has("accept"));
  EXPECT_FALSE(headers.Has("Accept-Encoding"));
  // An absent name gives nullopt from Get, which a caller can tell apart from a field whose value
  // is empty; Values gives an empty list.
  EXPECT_EQ(headers.Get("missing"), std::nullopt);
  EXPECT_THAT(headers.Values("missing"), ElementsAre());
  EXPECT_EQ(headers.Fields(),
            (Fields{{"Content-Type", "text/plain"}, {"X-Id", "1"}, {"x-id", "2"}, {"Accept", "*/*"}}));
}

TEST(HeadersTest, SetReplacesEveryValueInPlaceOfTheFirst) {
  Headers headers;
  headers.Add("A", "1");
  headers.Add("X-Id", "1");
  headers.Add("B", "2");
  headers.Add("x-id", "2");
  // The fields at index 1 and 3 become one at index 1, and its name takes the spelling passed to
  // Set.
  headers.Set("X-ID", "3");
  EXPECT_EQ(headers.Fields(), (Fields{{"A", "1"}, {"X-ID", "3"}, {"B", "2"}}));

  // With no field of that name to replace, Set appends at the end.
  headers.Set("C", "4");
  EXPECT_EQ(headers.Fields(), (Fields{{"A", "1"}, {"X-ID", "3"}, {"B", "2"}, {"C", "4"}}));
}

TEST(HeadersTest, DeleteRemovesEveryValue) {
  Headers headers;
  headers.Add("A", "1");
  headers.Add("Vary", "Origin");
  headers.Add("vary", "Accept");
  headers.Delete("VARY");
  // Deleting an absent name changes nothing.
  headers.Delete("not-there");
  EXPECT_EQ(headers.Fields(), (Fields{{"A", "1"}}));
}

TEST(DetectContentTypeTest, Table) {
  const std::string text = "text/plain; charset=utf-8";
  const std::string html = "text/html; charset=utf-8";
  const std::string xml = "text/xml; charset=utf-8";
  const std::string binary = "application/octet-stream";
  struct Case {
    std::string data;
    std::string want;
  };
  // The UTF-16 rows pass an explicit length of 4, since a string made from the bare literal would
  // stop at its NUL byte. In the last two rows the control byte stands at index 512, just outside
  // the bytes examined, and at index 511, the last one inside.
  const std::vector<Case> cases = {
      {"", text},
      {"hello world\n", text},
      {"{\"json\": true}", text},
      {"<?xml version=\"1.0\"?><a/>", xml},
      {"\t\n\x0c\r <?xml version=\"1.0\"?>", xml},
      {"<?XML version=\"1.0\"?>", text},  // the XML signature is exact
      {"<!DOCTYPE HTML><html>", html},
      {"<!doctype html>", html},
      {"  <html>", html},
      {"<HtMl lang=en>", html},
      {"<h1>Title</h1>", html},
      {"<br>", html},
      {"<p>text", html},
      {"<!-- comment -->", html},
      {"<html", text},    // a signature must be followed by a space or ">"
      {"<htmlx>", text},  //
      {"<pre>", text},
      {"%PDF-1.7", "application/pdf"},
      {" %PDF-1.7", text},  // only markup may follow white space
      {std::string("\xFE\xFF\x00h", 4), "text/plain; charset=utf-16be"},
      {std::string("\xFF\xFEh\x00", 4), "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFtext", text},
      {std::string("a\x00b", 3), binary},
      {"a\x08", binary},
      {"a\x0b", binary},
      {"a\x1b", text},  // ESC is text
      {"a\x1f", binary},
      {"tab\tcr\rff\x0cnl\n", text},
      {"\x89PNG\r\n\x1a\n", binary},
      {std::string(512, 'a') + '\x01', text},  // only the first 512 bytes count
      {std::string(511, 'a') + '\x01', binary},
  };
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The message adds the
    // row's data, without which a failure would show just two content types.
    EXPECT_EQ(DetectContentType(c.data), c.want) << "data: " << ::testing::PrintToString(c.data);
  }
}

}  // namespace
}  // namespace platform::http
