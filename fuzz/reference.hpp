// Plain reference implementations the fuzz targets compare the service's parsers with: written for
// clarity, not speed, from the documented rules alone.
//
// Pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::fuzz {

// The fields of `text` between the separators (one field for text without any).
std::vector<std::string_view> SplitFields(std::string_view text, char separator);

// A plain decimal 64-bit integer (optional sign, one or more digits), read with strtoll; nullopt for any
// other text and for values out of range.
std::optional<std::int64_t> ReferenceDecimal(std::string_view text);

// The lines of `data` as LineReader documents them: split at "\n", a "\r" right before it removed, a last
// line without a line feed kept when it is not empty.
struct ReferenceLine {
  std::string_view text;
  std::size_t size_with_end;  // the bytes of the line with its line end
  bool terminated;            // ended by a line feed
};
std::vector<ReferenceLine> ReferenceLines(std::string_view data);

// Whether `line` fits a limit of `max_line` bytes together with its line end. A last line without a line
// end may fill the limit, or must leave room for a line feed when `room_for_line_end`.
bool FitsLineLimit(const ReferenceLine& line, std::size_t max_line, bool room_for_line_end = false);

// Takes the first byte of `data` (0 when it is empty) to choose a variant of a target.
std::uint8_t TakeByte(std::string_view& data);

}  // namespace qel::fuzz
