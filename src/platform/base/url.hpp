// URLs as the service's settings name its peers ("http://host:port", "amqps://user:secret@host:5671").
//
// Parsing follows the generic syntax scheme://[userinfo@]host[:port]/path?query#fragment, the same way as
// the platform's other services: percent-decoding of the user information, host, path and fragment, and
// rejection of what no peer could be dialled at: control characters, a host with characters outside the
// URL grammar, a port that is not decimal digits. Errors read `parse "<url>": <reason>`, with any
// password in the URL masked as "xxxxx", so that error texts may be logged.
//
// A scheme followed by text that does not start with "/" is an opaque URL: "host:5672" parses without
// error as scheme "host" with opaque "5672" and no host, so callers check the scheme and host they need.
//
// Values; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace platform::base {

struct UserInfo {
  std::string username;                 // decoded
  std::optional<std::string> password;  // decoded; present when the user information holds a ":"
};

struct Url {
  std::string scheme;  // lower-cased
  std::string opaque;  // "scheme:opaque" without "//", as written (not decoded)
  std::optional<UserInfo> user;
  std::string host;  // decoded host or host:port, brackets kept around IPv6 literals
  std::string path;  // decoded
  // The path as written, kept only when it differs from the default escaping of `path` ("/a%2Fb"), so
  // that String() gives it back unchanged.
  std::string raw_path;
  std::string raw_query;  // without the "?", not decoded
  std::string fragment;   // without the "#", decoded

  bool IsAbsolute() const { return !scheme.empty(); }
  std::string Hostname() const;  // host without port and brackets
  std::string Port() const;      // port digits, or empty
  // The URL as text, user information, host, path and fragment re-escaped.
  std::string String() const;
  // String() with the password, if any, replaced by "xxxxx".
  std::string Redacted() const;
};

// Errors (after `parse "<url>": `): "missing protocol scheme", "invalid control character in URL",
// "first path segment in URL cannot contain colon", `invalid URL escape "%zz"`, "invalid userinfo",
// "missing ']' in host", `invalid character " " in host name`, `invalid port ":abc" after host`.
Result<Url> ParseUrl(std::string_view text);

}  // namespace platform::base
