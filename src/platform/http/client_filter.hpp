// ClientFilter: which peers may use the routes that are not open to everyone. It holds IPv4 and IPv6
// addresses and CIDR ranges ("10.1.2.3", "10.1.0.0/16", "fd00::/8", "::1"); an empty filter allows every
// peer. IPv4 peers that reach an IPv6 socket as IPv4-mapped addresses ("::ffff:10.1.2.3") match the IPv4
// entries.
//
// Built once at start-up; an immutable value afterwards, read from any thread.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/error.hpp"

namespace platform::http {

class ClientFilter {
 public:
  // A filter allowing every peer.
  ClientFilter() = default;

  // A filter allowing the peers that `entries` name. An entry that is neither an address nor a CIDR range
  // fails with `invalid client address or range "<entry>"`.
  static base::Result<ClientFilter> Parse(const std::vector<std::string>& entries);

  bool AllowsEveryone() const { return ranges_.empty(); }

  // True when `address` (an IPv4 or IPv6 socket address) lies in one of the ranges, or the filter is empty.
  bool Allows(const sockaddr* address) const;

 private:
  // Every range in IPv6 form: IPv4 ranges as IPv4-mapped addresses with 96 more prefix bits.
  struct Range {
    std::array<std::uint8_t, 16> address;
    int prefix_bits;
  };

  std::vector<Range> ranges_;
};

}  // namespace platform::http
