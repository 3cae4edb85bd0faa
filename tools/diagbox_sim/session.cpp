/*
 * Turns the text of a session file into a list of entries in file order. ReadSessionFile loads the
 * file and hands it to ParseSession, which splits it into lines and walks them by index, since a
 * snapshot entry takes several lines. Lines are views into the text, while entries own copies and
 * so outlive it. The first bad line ends the parse, and no entries are returned.
 */
#include "diagbox_sim/session.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

#include "platform/base/file.hpp"
#include "platform/base/quote.hpp"

namespace diagbox_sim {

namespace base = platform::base;

namespace {

constexpr std::array<std::pair<std::string_view, SessionKind>, 7> kKinds = {{
    {"variable", SessionKind::kVariable},
    {"event", SessionKind::kEvent},
    {"context", SessionKind::kContext},
    {"end-event", SessionKind::kEndEvent},
    {"configuration", SessionKind::kConfiguration},
    {"counters", SessionKind::kCounters},
    {"open-events", SessionKind::kOpenEvents},
}};

std::optional<SessionKind> KindNamed(std::string_view name) {
  for (const auto& [kind_name, kind] : kKinds) {
    if (kind_name == name) return kind;
  }
  return std::nullopt;
}

bool HasBody(SessionKind kind) { return kind == SessionKind::kCounters || kind == SessionKind::kOpenEvents; }

// The file's lines without their line ends (a final line feed starts no line).
std::vector<std::string_view> SplitLines(std::string_view text) {
  // A lone line feed gives an empty line, so line numbers match the file: "a\n\nb" gives three
  // lines, "a\n" one.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

base::Result<std::vector<SessionItem>> ParseSession(std::string_view text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  std::vector<SessionItem> items;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string_view line = lines[index];
    const int number = static_cast<int>(index + 1);
    auto fail = [number](std::string_view reason) {
      return base::Fail(base::Error(fmt::format("session line {}: {}", number, reason)));
    };
    // Skipped lines still count in `number`. A "#" marks a comment only as the first character of
    // the line.
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.starts_with('#')) continue;

    const std::size_t offset_end = line.find(' ');
    if (offset_end == std::string_view::npos) return fail("missing kind");
    auto offset = base::ParseDuration(line.substr(0, offset_end));
    if (!offset) return fail(offset.error().Text());
    if (*offset < base::Duration::zero()) return fail("negative offset");
    // Equal offsets are allowed, and such entries keep their file order. Comparing with the last
    // entry is enough because the earlier ones are already in order.
    if (!items.empty() && *offset < items.back().offset) return fail("offset earlier than the entry before");

    const std::string_view rest = line.substr(offset_end + 1);
    const std::size_t kind_end = rest.find(' ');
    const std::string_view kind_name = rest.substr(0, kind_end);
    const std::optional<SessionKind> kind = KindNamed(kind_name);
    // The kind name is empty when two spaces follow the offset, which counts as a missing kind.
    if (!kind) return fail(kind_name.empty() ? "missing kind" : "unknown kind " + base::Quote(kind_name));

    SessionItem item{*offset, *kind, {}, number};
    // Only the one space after the kind is removed; further spaces belong to the line.
    const std::string_view argument =
        kind_end == std::string_view::npos ? std::string_view() : rest.substr(kind_end + 1);
    const bool takes_line = !HasBody(*kind) && *kind != SessionKind::kEndEvent;
    if (!takes_line && argument.find_first_not_of(" \t") != std::string_view::npos) {
      return fail(fmt::format("{} takes no line", kind_name));
    }
    if (takes_line) item.text = std::string(argument);
    if (HasBody(*kind)) {
      std::size_t body = index + 1;
      // Body lines are taken as they are, including blank ones and those starting with "#".
      // SplitLines has already dropped a carriage return, so "." ends the body in files with CRLF
      // line ends too.
      while (body < lines.size() && lines[body] != ".") {
        item.text += lines[body];
        item.text += '\n';
        ++body;
      }
      if (body == lines.size()) return fail(fmt::format("{} body not ended by a line \".\"", kind_name));
      // Moves to the "." line; the loop's ++index then steps past it. With the entry at index 0
      // and two body lines, `body` is 3 and parsing goes on at index 4.
      index = body;
    }
    items.push_back(std::move(item));
  }
  return items;
}

base::Result<std::vector<SessionItem>> ReadSessionFile(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  auto items = ParseSession(*text);
  // Only parse errors get the path put in front here; a read error is passed on as ReadFile gave
  // it.
  if (!items) return base::Fail(items.error().Wrap(path));
  return items;
}

}  // namespace diagbox_sim
