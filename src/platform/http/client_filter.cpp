/*
 * Turns address and range texts into 128-bit prefixes and tests peers against them. Parse and
 * Allows both bring IPv4 into mapped IPv6 form first, so one comparison serves both families. One
 * bad entry fails the whole parse, so no partly filled filter is returned.
 */
#include "platform/http/client_filter.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

namespace platform::http {

namespace {

using Bytes = std::array<std::uint8_t, 16>;

// The IPv4-mapped IPv6 form of an IPv4 address: ::ffff:a.b.c.d.
Bytes MappedV4(const in_addr& v4) {
  Bytes bytes{};
  bytes[10] = 0xff;
  bytes[11] = 0xff;
  std::memcpy(bytes.data() + 12, &v4, 4);
  return bytes;
}

// An address literal in IPv6 form, and its full prefix length (32 for IPv4, 128 for IPv6).
std::optional<std::pair<Bytes, int>> ParseAddress(const std::string& text) {
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return std::pair{MappedV4(v4), 32};
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    Bytes bytes{};
    std::memcpy(bytes.data(), &v6, 16);
    return std::pair{bytes, 128};
  }
  return std::nullopt;
}

bool PrefixMatches(const Bytes& a, const Bytes& b, int bits) {
  const auto whole = static_cast<std::size_t>(bits / 8);
  if (std::memcmp(a.data(), b.data(), whole) != 0) return false;
  const int rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

base::Result<ClientFilter> ClientFilter::Parse(const std::vector<std::string>& entries) {
  ClientFilter filter;
  for (const std::string& entry : entries) {
    auto invalid = [&] { return base::Fail(base::Errorf("invalid client address or range \"{}\"", entry)); };
    const std::size_t slash = entry.find('/');
    auto address = ParseAddress(entry.substr(0, slash));
    if (!address) return invalid();
    auto [bytes, full_bits] = *address;
    int bits = full_bits;
    if (slash != std::string::npos) {
      std::string_view digits = std::string_view(entry).substr(slash + 1);
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
      // from_chars stops at the first character that is no digit and accepts a minus sign, hence
      // the checks for leftover text ("8x") and for negative values.
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || bits < 0 ||
          bits > full_bits) {
        return invalid();
      }
    }
    // IPv4 prefixes move behind the 96 fixed bits of the mapped form: /16 becomes 112. IPv6
    // lengths stay as they are.
    filter.ranges_.push_back(Range{bytes, bits + (128 - full_bits)});
  }
  return filter;
}

bool ClientFilter::Allows(const sockaddr* address) const {
  if (ranges_.empty()) return true;
  Bytes peer{};
  if (address->sa_family == AF_INET) {
    peer = MappedV4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  } else if (address->sa_family == AF_INET6) {
    std::memcpy(peer.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  } else {
    // Peers of other families, such as Unix sockets, are refused once the filter has entries.
    return false;
  }
  for (const Range& range : ranges_) {
    if (PrefixMatches(peer, range.address, range.prefix_bits)) return true;
  }
  return false;
}

}  // namespace platform::http
