/*
 * Checks an envelope's path and method, turns its document into JSON text and derives a short
 * counting label from a path.
 */
#include "platform/vx/client/envelope.hpp"

#include "platform/chainmonitoring/name.hpp"

namespace platform::vx::client {

base::Result<void> Envelope::Validate() const {
  if (!path.starts_with('/')) return base::Fail(base::Errorf("path \"{}\" does not start with /", path));
  if (method != "PUT" && method != "POST") {
    return base::Fail(base::Errorf("method \"{}\" is not PUT or POST", method));
  }
  return {};
}

base::Result<std::string> Envelope::Marshal() const { return messages::Marshal(message); }

std::string DocumentKind(std::string_view path) {
  constexpr std::string_view kCommonPrefix = "trainsystemsmonitoringdata";
  // In "/v2/" the last slash is at index 3, and substr(4) on four characters is empty rather than
  // out of range.
  std::string_view kind = path.substr(path.find_last_of('/') + 1);  // npos + 1 is 0: the whole path
  if (kind.starts_with(kCommonPrefix)) kind.remove_prefix(kCommonPrefix.size());
  if (kind == "conditionmonitoringevents") return "events";
  if (kind == "performancecounters") return "counters";
  // Also reached when the last segment is the bare prefix, which the step above strips to nothing.
  if (kind.empty()) return "other";
  return chainmonitoring::ReplaceInvalidCharacters(kind, "_");
}

}  // namespace platform::vx::client
