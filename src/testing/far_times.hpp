// Start and close times far from today, as a Diagbox with a wrong clock may report them, with the text
// each gives: on the gateway (PseudoIso8601Time) and in AMQP bodies (RFC 3339 with whole seconds, in UTC).
// The AMQP timestamp of each is its millisecond count. Shared by the tests of every entry point that reads
// such a time.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace qel::testing {

struct FarTime {
  std::int64_t milliseconds;  // since 1970-01-01T00:00:00Z, as the Diagbox writes it
  std::string_view gateway;   // the gateway's form
  std::string_view rfc3339;   // the AMQP bodies' form, in UTC
};

// Years 1, 999, 1600, both sides of the nanosecond clock's ends in 1677 and 2262, 2300, 3000, 9999, the
// year 0 (outside 1 to 9999), and the ends of the 64-bit range.
inline constexpr FarTime kFarTimes[] = {
    {-62135596800000, "1-01-01T00:00:00.000Z", "0001-01-01T00:00:00Z"},
    {-62135596800001, "0-12-31T23:59:59.999Z", "0000-12-31T23:59:59Z"},
    {-30610224000001, "999-12-31T23:59:59.999Z", "0999-12-31T23:59:59Z"},
    {-11670955199995, "1600-02-29T12:00:00.005Z", "1600-02-29T12:00:00Z"},
    {-9223372036855, "1677-09-21T00:12:43.145Z", "1677-09-21T00:12:43Z"},
    {-9223372036854, "1677-09-21T00:12:43.146Z", "1677-09-21T00:12:43Z"},
    {9223372036854, "2262-04-11T23:47:16.854Z", "2262-04-11T23:47:16Z"},
    {9223372036855, "2262-04-11T23:47:16.855Z", "2262-04-11T23:47:16Z"},
    {10413792000000, "2300-01-01T00:00:00.000Z", "2300-01-01T00:00:00Z"},
    {32503723200000, "3000-01-01T12:00:00.000Z", "3000-01-01T12:00:00Z"},
    {253402300799999, "9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59Z"},
    {std::numeric_limits<std::int64_t>::min(), "-292275055-05-16T16:47:04.192Z",
     "-292275055-05-16T16:47:04Z"},
    {std::numeric_limits<std::int64_t>::max(), "292278994-08-17T07:12:55.807Z", "292278994-08-17T07:12:55Z"},
};

}  // namespace qel::testing
