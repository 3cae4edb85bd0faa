/*
 * Turns a log entry into one line, as key=value text or as a JSON object. Both formatters pass the
 * entry's fields through SortedFields with their own three fixed keys, which renames clashes and
 * drops duplicates. The text form puts the fixed pairs first and the sorted fields after them; the
 * JSON form sorts all members together. Field values stay views until they are appended, so the
 * entry must live until the line is built.
 */
#include "platform/logging/text_format.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "platform/base/json_writer.hpp"
#include "platform/base/quote.hpp"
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
    // Renamed before sorting, so a field "time" also competes with a field given as "fields.time",
    // and the later of the two is kept.
    const bool clashes = std::find(reserved.begin(), reserved.end(), field.key) != reserved.end();
    sorted.emplace_back(clashes ? "fields." + field.key : field.key, field.value);
  }
  // Stable, so equal keys stay in the order given: a=1, b=2, a=3 becomes a=1, a=3, b=2, and the
  // loop below keeps a=3, b=2.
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
  // An empty value counts as bare and is written as nothing after "="; a space, "=" or ":" forces
  // quotes.
  return !std::all_of(value.begin(), value.end(),
                      [](char c) { return IsBareChar(static_cast<unsigned char>(c)); });
}

void AppendTextPair(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out.push_back(' ');
  out.append(key);
  out.push_back('=');
  AppendTextValue(out, value);
}

void AppendJsonMember(std::string& out, std::string_view key, std::string_view value) {
  // `out` already holds "{", so a size above 1 means that a member precedes.
  if (out.size() > 1) out.push_back(',');
  base::AppendJsonString(out, key);
  out.push_back(':');
  base::AppendJsonString(out, value);
}

}  // namespace

void AppendTextValue(std::string& out, std::string_view value) {
  if (NeedsQuoting(value)) {
    base::AppendQuoted(out, value);
  } else {
    out.append(value);
  }
}

std::string FormatTextLine(std::chrono::system_clock::time_point time, Level level, std::string_view message,
                           const Fields& fields) {
  std::string line;
  AppendTextPair(line, "time", base::FormatRfc3339(time, base::Zone::kLocal));
  AppendTextPair(line, "level", LevelName(level));
  AppendTextPair(line, "msg", message);
  for (const auto& [key, value] : SortedFields(fields, {"time", "level", "msg"}))
    AppendTextPair(line, key, value);
  line.push_back('\n');
  return line;
}

std::string FormatJsonLine(std::chrono::system_clock::time_point time, Level level, std::string_view message,
                           const Fields& fields) {
  // Kept in a named variable because `members` stores a view; a temporary would be gone before the
  // line is built.
  const std::string timestamp = base::FormatRfc3339(time, base::Zone::kLocal);
  std::vector<KeyValue> members = SortedFields(fields, {"@timestamp", "level", "message"});
  members.emplace_back("@timestamp", timestamp);
  members.emplace_back("level", LevelName(level));
  members.emplace_back("message", message);
  // The fixed keys are unique (clashing fields were renamed), so a plain sort gives the final order.
  std::sort(members.begin(), members.end(),
            [](const KeyValue& a, const KeyValue& b) { return a.first < b.first; });
  std::string line = "{";
  // "@" sorts before letters, so a field "app" lands between "@timestamp" and "level".
  for (const auto& [key, value] : members) AppendJsonMember(line, key, value);
  line += "}\n";
  return line;
}

}  // namespace platform::logging
