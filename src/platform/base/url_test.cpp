#include "platform/base/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform::base {
namespace {

struct Parts {
  std::string_view text;
  std::string_view scheme = "";
  std::string_view host = "";
  std::string_view hostname = "";
  std::string_view port = "";
  std::string_view path = "";
  std::optional<std::string_view> username = std::nullopt;
  std::optional<std::string_view> password = std::nullopt;
  std::string_view raw_query = "";
  std::string_view fragment = "";
  std::string_view opaque = "";
  std::optional<std::string_view> string = std::nullopt;  // String(), when it differs from `text`
};

TEST(ParseUrlTest, SplitsAndDecodesTheParts) {
  const Parts cases[] = {
      {.text = "http://host:8080", .scheme = "http", .host = "host:8080", .hostname = "host", .port = "8080"},
      {.text = "amqp://user:pa%3Ass@broker:5672/path",
       .scheme = "amqp",
       .host = "broker:5672",
       .hostname = "broker",
       .port = "5672",
       .path = "/path",
       .username = "user",
       .password = "pa:ss"},
      {.text = "amqps://h", .scheme = "amqps", .host = "h", .hostname = "h"},
      {.text = "amqp://[::1]:5672",
       .scheme = "amqp",
       .host = "[::1]:5672",
       .hostname = "::1",
       .port = "5672"},
      {.text = "http://[fe80::1%25en0]/",
       .scheme = "http",
       .host = "[fe80::1%en0]",
       .hostname = "fe80::1%en0",
       .path = "/"},
      {.text = "HTTP://Host.Example:/",
       .scheme = "http",
       .host = "Host.Example:",
       .hostname = "Host.Example",
       .path = "/",
       .string = "http://Host.Example:/"},
      {.text = "amqp://guest@h", .scheme = "amqp", .host = "h", .hostname = "h", .username = "guest"},
      {.text = "amqp://:@h", .scheme = "amqp", .host = "h", .hostname = "h", .username = "", .password = ""},
      {.text = "amqp://u:p@ss@h",  // the user information ends at the last "@"
       .scheme = "amqp",
       .host = "h",
       .hostname = "h",
       .username = "u",
       .password = "p@ss",
       .string = "amqp://u:p%40ss@h"},
      {.text = "amqp://us%20er:a%2Fb%25@h",
       .scheme = "amqp",
       .host = "h",
       .hostname = "h",
       .username = "us er",
       .password = "a/b%"},
      {.text = "http://%C3%A9t%C3%A9.example/",
       .scheme = "http",
       .host = "\u00e9t\u00e9.example",
       .hostname = "\u00e9t\u00e9.example",
       .path = "/"},
      {.text = "http://h/a%20b/c?x=1&y=%zz#frag%21",  // the query is kept as written
       .scheme = "http",
       .host = "h",
       .hostname = "h",
       .path = "/a b/c",
       .raw_query = "x=1&y=%zz",
       .fragment = "frag!",
       .string = "http://h/a%20b/c?x=1&y=%zz#frag!"},
      {.text = "http://h/a%2Fb!", .scheme = "http", .host = "h", .hostname = "h", .path = "/a/b!"},
      {.text = "file:///etc/qel.yml", .scheme = "file", .path = "/etc/qel.yml"},
      {.text = "//host:80/p", .host = "host:80", .hostname = "host", .port = "80", .path = "/p"},
      {.text = "/just/a/path", .path = "/just/a/path"},
      {.text = "relative/path", .path = "relative/path"},
      {.text = "*", .path = "*"},
      {.text = ""},
      // A scheme followed by no "/" makes an opaque URL, even where a host and port were meant.
      {.text = "host:5672", .scheme = "host", .opaque = "5672"},
      {.text = "mailto:ops@example.com?subject=x",
       .scheme = "mailto",
       .raw_query = "subject=x",
       .opaque = "ops@example.com"},
  };
  for (const Parts& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Url> url = ParseUrl(c.text);
    ASSERT_TRUE(url.has_value()) << url.error().Text();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->opaque, c.opaque);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->Hostname(), c.hostname);
    EXPECT_EQ(url->Port(), c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->raw_query, c.raw_query);
    EXPECT_EQ(url->fragment, c.fragment);
    EXPECT_EQ(url->IsAbsolute(), !c.scheme.empty());
    ASSERT_EQ(url->user.has_value(), c.username.has_value());
    if (url->user) {
      EXPECT_EQ(url->user->username, *c.username);
      EXPECT_EQ(url->user->password, c.password);
    }
    EXPECT_EQ(url->String(), c.string.value_or(c.text));
  }
}

TEST(ParseUrlTest, RejectsWithTheReason) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"://x", R"(parse "://x": missing protocol scheme)"},
      {":5672", R"(parse ":5672": missing protocol scheme)"},
      {"http://h\x01/", R"(parse "http://h\x01/": invalid control character in URL)"},
      {"http://h/\x7f", R"(parse "http://h/\x7f": invalid control character in URL)"},
      {"http://h\n", R"(parse "http://h\n": invalid control character in URL)"},
      {"127.0.0.1:5672", R"(parse "127.0.0.1:5672": first path segment in URL cannot contain colon)"},
      {"http://host:abc", R"(parse "http://host:abc": invalid port ":abc" after host)"},
      {"http://host:80a/", R"(parse "http://host:80a/": invalid port ":80a" after host)"},
      {"http://host:-1", R"(parse "http://host:-1": invalid port ":-1" after host)"},
      {"http://[::1]x", R"(parse "http://[::1]x": invalid port "x" after host)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://ho st/", R"(parse "http://ho st/": invalid character " " in host name)"},
      {"http://host{}/", R"(parse "http://host{}/": invalid character "{" in host name)"},
      {"http://h%41/", R"(parse "http://h%41/": invalid URL escape "%41")"},  // ASCII in a host
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/a%4", R"(parse "http://h/a%4": invalid URL escape "%4")"},
      {"http://h/a#b%", R"(parse "http://h/a#b%": invalid URL escape "%")"},
      {"amqp://us er@h", R"(parse "amqp://us er@h": invalid userinfo)"},
      {"amqp://%zz@h", R"(parse "amqp://%zz@h": invalid URL escape "%zz")"},
      // The IPv6 literal ends at its first "]": a zone takes in neither a bracket nor the port.
      {"http://[::1%25]:x%25]:5671",
       R"(parse "http://[::1%25]:x%25]:5671": invalid port ":x%25]:5671" after host)"},
      {"http://[::1%25a%5Db]/", R"(parse "http://[::1%25a%5Db]/": invalid URL escape "%5D")"},
  };
  for (const auto& [text, message] : cases) {
    const Result<Url> url = ParseUrl(text);
    ASSERT_FALSE(url.has_value()) << text;
    EXPECT_EQ(url.error().Text(), message);
  }
}

TEST(ParseUrlTest, ErrorsNeverShowThePassword) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"amqp://user:secret@host:abc",
       R"(parse "amqp://user:xxxxx@host:abc": invalid port ":abc" after host)"},
      {"amqp://user:secret@ho st/x",
       R"(parse "amqp://user:xxxxx@ho st/x": invalid character " " in host name)"},
      {"amqp://user:sec ret@host", R"(parse "amqp://user:xxxxx@host": invalid userinfo)"},
      {"amqp://user:s:e@c@host:x", R"(parse "amqp://user:xxxxx@host:x": invalid port ":x" after host)"},
      {"amqp://user:secret@host/\x01",
       R"(parse "amqp://user:xxxxx@host/\x01": invalid control character in URL)"},
      {"://user:secret@host", R"(parse "://user:xxxxx@host": missing protocol scheme)"},
      {"amqp://user:secret@host/%zz", R"(parse "amqp://user:xxxxx@host/%zz": invalid URL escape "%zz")"},
  };
  for (const auto& [text, message] : cases) {
    const Result<Url> url = ParseUrl(text);
    ASSERT_FALSE(url.has_value()) << text;
    EXPECT_EQ(url.error().Text(), message);
  }
}

TEST(UrlTest, RedactedMasksOnlyThePassword) {
  EXPECT_EQ(ParseUrl("amqps://user:pa%3Ass@broker:5671/q?x=1").value().Redacted(),
            "amqps://user:xxxxx@broker:5671/q?x=1");
  EXPECT_EQ(ParseUrl("amqp://:@h").value().Redacted(), "amqp://:xxxxx@h");
  EXPECT_EQ(ParseUrl("amqp://user@h").value().Redacted(), "amqp://user@h");
  EXPECT_EQ(ParseUrl("http://h:80/p").value().Redacted(), "http://h:80/p");
}

TEST(UrlTest, StringEscapesWhatTheFieldsHold) {
  Url url;
  url.scheme = "amqp";
  url.user = UserInfo{"a b@c", "p%:/q"};
  url.host = "h:5672";
  url.path = "/x y/100%/a@b:c";
  EXPECT_EQ(url.String(), "amqp://a%20b%40c:p%25%3A%2Fq@h:5672/x%20y/100%25/a@b:c");

  Url relative;
  relative.path = "a:b/c";  // would read back as scheme "a"
  EXPECT_EQ(relative.String(), "./a:b/c");

  Url no_slash;
  no_slash.scheme = "http";
  no_slash.host = "h";
  no_slash.path = "p";
  EXPECT_EQ(no_slash.String(), "http://h/p");
}

TEST(UrlTest, StringReadsBackToTheSameUrl) {
  for (const std::string_view text :
       {"amqp://us%20er:p%40ss@[::1]:5672/a%20b?q=1#f%20g", "http://h/%2F%25", "host:5672", "//h/p",
        // A non-ASCII byte in an IPv6 zone is written escaped and read back.
        "http://[::1%25\xff]/", "http://[fe80::1%25en%C3%A9]:80/",
        // Without a host, a path starting with "//" must not read back as an authority.
        "/%2f`", "/%2F%2Fx", "///x"}) {
    const Url url = ParseUrl(text).value();
    const Result<Url> reread = ParseUrl(url.String());
    ASSERT_TRUE(reread.has_value()) << text << ": " << reread.error().Text();
    const Url& again = *reread;
    EXPECT_EQ(again.String(), url.String()) << text;
    EXPECT_EQ(again.host, url.host) << text;
    EXPECT_EQ(again.path, url.path) << text;
    EXPECT_EQ(again.fragment, url.fragment) << text;
    ASSERT_EQ(again.user.has_value(), url.user.has_value()) << text;
    if (url.user) {
      EXPECT_EQ(again.user->password, url.user->password) << text;
    }
  }
}

}  // namespace
}  // namespace platform::base
