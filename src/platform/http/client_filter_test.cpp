/*
 * Checks ClientFilter through its public calls, with socket addresses that Peer builds from text.
 * The first test covers matching for both families and the empty filter; the second covers entries
 * that Parse must refuse and the error text that quotes them.
 */
#include "platform/http/client_filter.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

namespace platform::http {
namespace {

// A socket address for an address literal, IPv4 or IPv6.
sockaddr_storage Peer(const std::string& text) {
  // sockaddr_storage is large enough and suitably aligned for either family, so one return type
  // serves both.
  sockaddr_storage storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    return storage;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  v6->sin6_family = AF_INET6;
  EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
  return storage;
}

TEST(ClientFilterTest, MatchesAddressesAndRangesOfBothFamilies) {
  // The /12 range ends inside an octet and covers 172.16 to 172.31, so the last two cases sit on
  // either side of its upper edge. The ::ffff: cases must match the IPv4 entries.
  auto filter = ClientFilter::Parse({"10.1.0.0/16", "192.168.5.7", "fd00::/8", "::1", "172.16.0.0/12"});
  ASSERT_TRUE(filter) << filter.error().Text();
  struct Case {
    std::string peer;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"10.1.2.3", true},
      {"10.2.0.1", false},
      {"192.168.5.7", true},
      {"192.168.5.8", false},
      {"fd12::1", true},
      {"fe80::1", false},
      {"::1", true},
      {"::2", false},
      {"::ffff:10.1.9.9", true},
      {"::ffff:10.3.0.1", false},
      {"172.31.255.255", true},
      {"172.32.0.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    sockaddr_storage peer = Peer(c.peer);
    EXPECT_EQ(filter->Allows(reinterpret_cast<const sockaddr*>(&peer)), c.allowed);
  }
  sockaddr_storage any = Peer("203.0.113.1");
  EXPECT_TRUE(ClientFilter().Allows(reinterpret_cast<const sockaddr*>(&any)));
  EXPECT_TRUE(ClientFilter::Parse({})->AllowsEveryone());
  // A zero-length prefix takes in its whole family.
  EXPECT_TRUE(ClientFilter::Parse({"0.0.0.0/0"})->Allows(reinterpret_cast<const sockaddr*>(&any)));
}

TEST(ClientFilterTest, InvalidEntriesAreNamed) {
  // The limit depends on the family: /33 is too long for IPv4 though it would fit IPv6, whose
  // limit /129 exceeds.
  for (const std::string entry : {"", "10.0.0", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8x",
                                  "host.example", "[::1]", "10.0.0.0/-1", " 10.0.0.1"}) {
    SCOPED_TRACE(entry);
    // The valid first entry shows that one bad entry fails the whole list and that the message
    // names the bad one.
    auto filter = ClientFilter::Parse({"10.0.0.1", entry});
    ASSERT_FALSE(filter);
    EXPECT_EQ(filter.error().Text(), "invalid client address or range \"" + entry + "\"");
  }
}

}  // namespace
}  // namespace platform::http
