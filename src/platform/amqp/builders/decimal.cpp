/*
 * Parses decimal text at the full 64 bits first and then checks the result against the requested
 * width, so syntax errors and range errors stay apart.
 */
#include "platform/amqp/builders/decimal.hpp"

#include <algorithm>
#include <charconv>

#include "platform/base/parse.hpp"
#include "platform/base/quote.hpp"

namespace platform::amqp::builders {
namespace {

base::Error SyntaxError(std::string_view text) {
  return base::Errorf("parsing {}: invalid syntax", base::Quote(text));
}
base::Error RangeError(std::string_view text) {
  return base::Errorf("parsing {}: value out of range", base::Quote(text));
}

}  // namespace

base::Result<std::int64_t> ParseSignedDecimal(std::string_view text, int bits) {
  base::Result<std::int64_t> value = base::ParseDecimalInt(text);
  // At 64 bits the parser's own range is enough, and the limit computed below would not fit an
  // int64.
  if (!value || bits >= 64) return value;
  // For 8 bits the limit is 128: -128 passes and 128 fails.
  const std::int64_t limit = std::int64_t{1} << (bits - 1);
  if (*value < -limit || *value >= limit) return base::Fail(RangeError(text));
  return value;
}

base::Result<std::uint64_t> ParseUnsignedDecimal(std::string_view text, int bits) {
  // Without this check first, a stray character after too many digits would be reported as out of
  // range.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return '0' <= c && c <= '9'; })) {
    return base::Fail(SyntaxError(text));
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return base::Fail(RangeError(text));
  if (ec != std::errc() || end != text.data() + text.size()) return base::Fail(SyntaxError(text));
  // Shifting by 64 is undefined, so the width is tested first. For 8 bits, 256 is the first value
  // refused.
  if (bits < 64 && value >= (std::uint64_t{1} << bits)) return base::Fail(RangeError(text));
  return value;
}

}  // namespace platform::amqp::builders
