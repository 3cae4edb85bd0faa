/*
 * Splits text and lines and reads numbers and bytes for comparison with other parsers. The views
 * returned by SplitFields and ReferenceLines point into the caller's buffer, which must outlive
 * them.
 */
#include "reference.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace qel::fuzz {

std::vector<std::string_view> SplitFields(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t at = text.find(separator);
    fields.push_back(text.substr(0, at));
    // A trailing separator still yields a field: "a," gives "a" and "".
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

std::optional<std::int64_t> ReferenceDecimal(std::string_view text) {
  std::size_t digits_from = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) digits_from = 1;
  if (text.size() == digits_from) return std::nullopt;
  // strtoll alone would skip leading blanks, so " 7" has to be refused here.
  for (std::size_t i = digits_from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const std::string copy(text);
  // strtoll sets errno on overflow but never clears it; a stale ERANGE would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(copy.c_str(), &end, 10);
  if (errno == ERANGE || end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::vector<ReferenceLine> ReferenceLines(std::string_view data) {
  std::vector<ReferenceLine> lines;
  while (!data.empty()) {
    const std::size_t feed = data.find('\n');
    if (feed == std::string_view::npos) {
      lines.push_back({data, data.size(), false});
      break;
    }
    std::string_view text = data.substr(0, feed);
    // Just one "\r" goes: "a\r\r\n" gives "a\r" with size_with_end 4.
    if (text.ends_with('\r')) text.remove_suffix(1);
    lines.push_back({text, feed + 1, true});
    data.remove_prefix(feed + 1);
  }
  return lines;
}

bool FitsLineLimit(const ReferenceLine& line, std::size_t max_line, bool room_for_line_end) {
  // Ten unterminated bytes fit a limit of 10, but not with room reserved: 10 + 1 > 10.
  const std::size_t room = !line.terminated && room_for_line_end ? 1 : 0;
  return line.size_with_end + room <= max_line;
}

std::uint8_t TakeByte(std::string_view& data) {
  if (data.empty()) return 0;
  const auto byte = static_cast<std::uint8_t>(data[0]);
  data.remove_prefix(1);
  return byte;
}

}  // namespace qel::fuzz
