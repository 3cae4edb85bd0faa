#include "platform/logging/text_format.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "platform/base/json_writer.hpp"
#include "platform/base/time_text.hpp"

namespace platform::logging {
namespace {

using KeyValue = std::pair<std::string, std::string_view>;

// The entry's fields sorted byte-wise by key, keys clashing with `reserved` prefixed with "fields.", and
// of equal keys only the last one given.
std::vector<KeyValue> SortedFields(const Fields& fields, const std::array<std::string_view, 3>& reserved) {
  std::vector<KeyValue> sorted;
  sorted.reserve(fields.size());
  for (const Field& field : fields) {
    const bool clashes = std::find(reserved.begin(), reserved.end(), field.key) != reserved.end();
    sorted.emplace_back(clashes ? "fields." + field.key : field.key, field.value);
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const KeyValue& a, const KeyValue& b) { return a.first < b.first; });
  // Keep the last of each run of equal keys.
  std::vector<KeyValue> unique;
  unique.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i + 1 < sorted.size() && sorted[i + 1].first == sorted[i].first) continue;
    unique.push_back(std::move(sorted[i]));
  }
  return unique;
}

bool IsBareChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

bool NeedsQuoting(std::string_view value) {
  return !std::all_of(value.begin(), value.end(),
                      [](char c) { return IsBareChar(static_cast<unsigned char>(c)); });
}

// Decodes one UTF-8 sequence at the start of `text` (not empty). Returns the code point and its length,
// or a length of 0 when the first byte does not start a valid, shortest-form sequence.
std::pair<char32_t, std::size_t> DecodeRune(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t rune = 0;
  unsigned char low = 0x80;  // range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    rune = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    rune = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    rune = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(i);
    if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return {0, 0};
    rune = (rune << 6) | (c & 0x3F);
  }
  return {rune, length};
}

// Printable in Go's sense for the code points that matter in practice: C1 controls, spaces other than
// U+0020, line and paragraph separators, format characters, private use and non-characters are not.
// Unassigned code points count as printable (telling them apart needs the Unicode tables).
bool IsPrintable(char32_t r) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  static constexpr Range kNotPrintable[] = {
      {0x0080, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
      {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  if (r < 0x20 || r == 0x7F) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return std::none_of(std::begin(kNotPrintable), std::end(kNotPrintable),
                      [r](const Range& range) { return r >= range.first && r <= range.last; });
}

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

void AppendEscapedRune(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

void AppendQuoted(std::string& out, std::string_view value) {
  out.push_back('"');
  while (!value.empty()) {
    const auto [rune, length] = DecodeRune(value);
    if (length == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(value[0]), 2);
      value.remove_prefix(1);
      continue;
    }
    if (rune == '"' || rune == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(rune));
    } else if (IsPrintable(rune)) {
      out.append(value.substr(0, length));
    } else {
      AppendEscapedRune(out, rune);
    }
    value.remove_prefix(length);
  }
  out.push_back('"');
}

void AppendTextPair(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out.push_back(' ');
  out.append(key);
  out.push_back('=');
  AppendTextValue(out, value);
}

void AppendJsonMember(std::string& out, std::string_view key, std::string_view value) {
  if (out.size() > 1) out.push_back(',');
  base::AppendJsonString(out, key);
  out.push_back(':');
  base::AppendJsonString(out, value);
}

}  // namespace

void AppendTextValue(std::string& out, std::string_view value) {
  if (NeedsQuoting(value)) {
    AppendQuoted(out, value);
  } else {
    out.append(value);
  }
}

std::string FormatTextLine(std::chrono::system_clock::time_point time, Level level, std::string_view message,
                           const Fields& fields) {
  std::string line;
  AppendTextPair(line, "time", base::FormatRFC3339(time, base::Zone::kLocal));
  AppendTextPair(line, "level", LevelName(level));
  AppendTextPair(line, "msg", message);
  for (const auto& [key, value] : SortedFields(fields, {"time", "level", "msg"}))
    AppendTextPair(line, key, value);
  line.push_back('\n');
  return line;
}

std::string FormatJsonLine(std::chrono::system_clock::time_point time, Level level, std::string_view message,
                           const Fields& fields) {
  const std::string timestamp = base::FormatRFC3339(time, base::Zone::kLocal);
  std::vector<KeyValue> members = SortedFields(fields, {"@timestamp", "level", "message"});
  members.emplace_back("@timestamp", timestamp);
  members.emplace_back("level", LevelName(level));
  members.emplace_back("message", message);
  // The fixed keys are unique (clashing fields were renamed), so a plain sort gives the final order.
  std::sort(members.begin(), members.end(),
            [](const KeyValue& a, const KeyValue& b) { return a.first < b.first; });
  std::string line = "{";
  for (const auto& [key, value] : members) AppendJsonMember(line, key, value);
  line += "}\n";
  return line;
}

}  // namespace platform::logging
