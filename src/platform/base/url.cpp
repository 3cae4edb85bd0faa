#include "platform/base/url.hpp"

#include <algorithm>
#include <expected>
#include <utility>
#include <variant>

#include "platform/base/quote.hpp"

namespace platform::base {
namespace {

// Failures inside the parser carry the reason only; ParseUrl adds the (redacted) URL.
template <class T>
using Parsed = std::expected<T, std::string>;

// The parts of a URL, which differ in the characters they may hold unescaped.
enum class Part { kPath, kHost, kZone, kUserPassword, kFragment };

bool IsAlphanumeric(unsigned char c) {
  return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9');
}

bool IsHex(unsigned char c) {
  return ('0' <= c && c <= '9') || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F');
}

unsigned char Unhex(unsigned char c) {
  if (c <= '9') return static_cast<unsigned char>(c - '0');
  return static_cast<unsigned char>((c | 0x20) - 'a' + 10);
}

bool IsOneOf(unsigned char c, std::string_view set) { return set.find(static_cast<char>(c)) != set.npos; }

// Whether `c` must be percent-encoded in `part`.
bool ShouldEscape(unsigned char c, Part part) {
  if (IsAlphanumeric(c) || IsOneOf(c, "-_.~")) return false;
  // A host also holds the sub-delimiters, ":" before the port, brackets around IPv6 literals, and the
  // few characters left that it could not carry percent-encoded either.
  if ((part == Part::kHost || part == Part::kZone) && IsOneOf(c, "!$&'()*+,;=:[]<>\"")) return false;
  if (IsOneOf(c, "$&+,/:;=?@")) {  // reserved characters, allowed unescaped in some parts
    switch (part) {
      case Part::kPath:
        return c == '?';
      case Part::kUserPassword:
        return IsOneOf(c, "@/?:");
      case Part::kFragment:
        return false;
      case Part::kHost:
      case Part::kZone:
        return true;
    }
  }
  return !(part == Part::kFragment && IsOneOf(c, "!()*"));
}

std::string EscapeError(std::string_view escape) { return "invalid URL escape " + Quote(escape); }

// `s` with its %XX escapes decoded, after checking that every escape is complete and, in a host, that
// only non-ASCII bytes (and "%25" in an IPv6 zone) are escaped and no character outside the grammar is
// used.
Parsed<std::string> Unescape(std::string_view s, Part part) {
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  bool escaped = false;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      escaped = true;
      if (i + 2 >= s.size() || !IsHex(byte(i + 1)) || !IsHex(byte(i + 2))) {
        return std::unexpected(EscapeError(s.substr(i, 3)));
      }
      const std::string_view escape = s.substr(i, 3);
      if (part == Part::kHost && Unhex(byte(i + 1)) < 8 && escape != "%25") {
        return std::unexpected(EscapeError(escape));
      }
      if (part == Part::kZone) {
        // A zone may escape what a host may (non-ASCII bytes, as String() writes them), "%" and a space,
        // but never "]", which would end the IPv6 literal when read back.
        const auto value = static_cast<unsigned char>(Unhex(byte(i + 1)) << 4 | Unhex(byte(i + 2)));
        if ((escape != "%25" && value != ' ' && value < 0x80 && ShouldEscape(value, Part::kHost)) ||
            value == ']') {
          return std::unexpected(EscapeError(escape));
        }
      }
      i += 3;
      continue;
    }
    if ((part == Part::kHost || part == Part::kZone) && byte(i) < 0x80 && ShouldEscape(byte(i), part)) {
      return std::unexpected("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }
  if (!escaped) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(Unhex(byte(i + 1)) << 4 | Unhex(byte(i + 2)));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Escape(std::string_view s, Part part) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (ShouldEscape(b, part)) {
      out += '%';
      out += kUpperHex[b >> 4];
      out += kUpperHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Whether `s` is a valid escaped form of a path or fragment: nothing that needs escaping but the
// sub-delimiters, brackets and escapes.
bool ValidEncoded(std::string_view s, Part part) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (!IsOneOf(b, "!$&'()*+,;=:@[]%") && ShouldEscape(b, part)) return false;
  }
  return true;
}

bool HasControlCharacter(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Empty, or ":" followed by decimal digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (const char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidUserinfo(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (!IsAlphanumeric(b) && !IsOneOf(b, "-._:~!$&'()*+,;=%@")) return false;
  }
  return true;
}

struct SchemeAndRest {
  std::string_view scheme;
  std::string_view rest;
};

// Splits off a leading "scheme:" when the text starts with [a-zA-Z][a-zA-Z0-9+.-]* and a colon.
Parsed<SchemeAndRest> SplitScheme(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z')) continue;
    if (('0' <= c && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeAndRest{{}, text};
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::unexpected("missing protocol scheme");
      return SchemeAndRest{text.substr(0, i), text.substr(i + 1)};
    }
    break;  // no valid scheme
  }
  return SchemeAndRest{{}, text};
}

// host[:port] of the authority, decoded; brackets kept around an IPv6 literal.
Parsed<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    // The literal ends at its first "]": a zone never holds one, so none of the port is taken into it.
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::unexpected("missing ']' in host");
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return std::unexpected("invalid port " + Quote(colon_port) + " after host");
    }
    // "%25" starts an IPv6 zone, which may escape more than a host name.
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      Parsed<std::string> address = Unescape(host.substr(0, zone), Part::kHost);
      if (!address) return address;
      Parsed<std::string> zone_name = Unescape(host.substr(zone, close - zone), Part::kZone);
      if (!zone_name) return zone_name;
      Parsed<std::string> tail = Unescape(host.substr(close), Part::kHost);
      if (!tail) return tail;
      return *address + *zone_name + *tail;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return std::unexpected("invalid port " + Quote(colon_port) + " after host");
    }
  }
  return Unescape(host, Part::kHost);
}

// [userinfo@]host[:port]; the user information ends at the last "@".
Parsed<std::monostate> ParseAuthority(std::string_view authority, Url& url) {
  const std::size_t at = authority.rfind('@');
  Parsed<std::string> host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return std::unexpected(std::move(host.error()));
  url.host = std::move(*host);
  if (at == std::string_view::npos) return std::monostate{};

  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return std::unexpected("invalid userinfo");
  const std::size_t colon = userinfo.find(':');
  Parsed<std::string> username = Unescape(userinfo.substr(0, colon), Part::kUserPassword);
  if (!username) return std::unexpected(std::move(username.error()));
  UserInfo user{std::move(*username), std::nullopt};
  if (colon != std::string_view::npos) {
    Parsed<std::string> password = Unescape(userinfo.substr(colon + 1), Part::kUserPassword);
    if (!password) return std::unexpected(std::move(password.error()));
    user.password = std::move(*password);
  }
  url.user = std::move(user);
  return std::monostate{};
}

Parsed<std::monostate> SetPath(std::string_view escaped, Url& url) {
  Parsed<std::string> path = Unescape(escaped, Part::kPath);
  if (!path) return std::unexpected(std::move(path.error()));
  url.path = std::move(*path);
  if (Escape(url.path, Part::kPath) != escaped) url.raw_path = std::string(escaped);
  return std::monostate{};
}

// Everything but the fragment.
Parsed<Url> ParseReference(std::string_view text) {
  if (HasControlCharacter(text)) return std::unexpected("invalid control character in URL");
  Url url;
  if (text == "*") {
    url.path = "*";
    return url;
  }
  const Parsed<SchemeAndRest> split = SplitScheme(text);
  if (!split) return std::unexpected(split.error());
  for (const char c : split->scheme) url.scheme += static_cast<char>(('A' <= c && c <= 'Z') ? c | 0x20 : c);

  std::string_view rest = split->rest;
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);  // rootless, such as "mailto:someone" or "host:5672"
      return url;
    }
    // A colon in the first segment of a relative reference would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return std::unexpected("first path segment in URL cannot contain colon");
    }
  }

  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Parsed<std::monostate> parsed = ParseAuthority(authority, url); !parsed) {
      return std::unexpected(std::move(parsed.error()));
    }
  }
  if (Parsed<std::monostate> parsed = SetPath(rest, url); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  return url;
}

// `text` with the password of its user information, if any, replaced by "xxxxx". It works on the
// text alone, so that it also masks the password of a URL that does not parse.
std::string MaskPassword(std::string_view text) {
  const std::size_t slashes = text.find("//");
  if (slashes == std::string_view::npos) return std::string(text);
  const std::size_t start = slashes + 2;
  const std::size_t stop = std::min(text.find_first_of("/?#", start), text.size());
  const std::string_view authority = text.substr(start, stop - start);
  const std::size_t at = authority.rfind('@');
  const std::size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return std::string(text);
  std::string masked(text.substr(0, start + colon + 1));
  masked += "xxxxx";
  masked += text.substr(start + at);
  return masked;
}

Error UrlError(std::string_view text, std::string_view reason) {
  return Errorf("parse {}: {}", Quote(MaskPassword(text)), reason);
}

std::string EscapedPath(const Url& url) {
  if (!url.raw_path.empty() && ValidEncoded(url.raw_path, Part::kPath)) {
    const Parsed<std::string> decoded = Unescape(url.raw_path, Part::kPath);
    if (decoded && *decoded == url.path) return url.raw_path;
  }
  if (url.path == "*") return "*";
  return Escape(url.path, Part::kPath);
}

// Host and port of "host:port" or "[v6]:port"; the port is empty without a valid ":digits" suffix.
std::pair<std::string_view, std::string_view> SplitHostPort(std::string_view host_port) {
  std::string_view host = host_port;
  std::string_view port;
  if (const std::size_t colon = host.rfind(':');
      colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return {host, port};
}

}  // namespace

Result<Url> ParseUrl(std::string_view text) {
  const std::size_t hash = text.find('#');
  const std::string_view reference = text.substr(0, hash);
  Parsed<Url> url = ParseReference(reference);
  if (!url) return Fail(UrlError(reference, url.error()));
  if (hash == std::string_view::npos || hash + 1 == text.size()) return std::move(*url);
  Parsed<std::string> fragment = Unescape(text.substr(hash + 1), Part::kFragment);
  if (!fragment) return Fail(UrlError(text, fragment.error()));
  url->fragment = std::move(*fragment);
  return std::move(*url);
}

std::string Url::Hostname() const { return std::string(SplitHostPort(host).first); }

std::string Url::Port() const { return std::string(SplitHostPort(host).second); }

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      if (!host.empty() || !path.empty() || user) out += "//";
      if (user) {
        out += Escape(user->username, Part::kUserPassword);
        if (user->password) {
          out += ':';
          out += Escape(*user->password, Part::kUserPassword);
        }
        out += '@';
      }
      out += Escape(host, Part::kHost);
    }
    std::string escaped_path = EscapedPath(*this);
    if (!escaped_path.empty() && escaped_path[0] != '/' && !host.empty()) out += '/';
    // Without an authority, a path starting with "//" would read back as one: escape its second slash.
    if (out.empty() && escaped_path.starts_with("//")) escaped_path.replace(1, 1, "%2F");
    // A relative path whose first segment holds a colon would read back as a scheme.
    if (out.empty() && std::string_view(escaped_path).substr(0, escaped_path.find('/')).find(':') !=
                           std::string_view::npos) {
      out += "./";
    }
    out += escaped_path;
  }
  if (!raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  if (!fragment.empty()) {
    out += '#';
    out += Escape(fragment, Part::kFragment);
  }
  return out;
}

std::string Url::Redacted() const {
  if (!user || !user->password) return String();
  Url copy = *this;
  copy.user->password = "xxxxx";
  return copy.String();
}

}  // namespace platform::base
