#include "platform/amqp/designation.hpp"

#include <algorithm>
#include <limits>

namespace platform::amqp {

std::uint16_t Designation(std::string_view rolling_stock_number) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint16_t>::max();
  if (rolling_stock_number.empty()) return 0;
  std::uint32_t value = 0;
  for (const char c : rolling_stock_number) {
    if (c < '0' || c > '9') return 0;
    // Saturates instead of overflowing, so that any number of digits stays above the limit once past it.
    value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), kMax + 1);
  }
  return static_cast<std::uint16_t>(std::min(value, kMax));
}

}  // namespace platform::amqp
