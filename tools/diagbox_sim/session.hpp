// Session files: a recorded (or written) Diagbox session that the simulator replays with its timing.
//
// One entry per line, "<offset> <kind>" or "<offset> <kind> <line>":
//   offset   time since the start of the replay as duration text ("0s", "250ms", "1m2.5s"); the offsets
//            of successive entries never decrease
//   kind     variable <line>       one line on the variable stream
//            event <line>          an event line on the event stream
//            context <line>        an event-context line on the event stream
//            end-event             the blank line that ends an event on the event stream
//            configuration <line>  a configuration request with this request line
//            counters              a counter snapshot whose body is the lines that follow, up to a line
//                                  holding only "."
//            open-events           an open-event snapshot, its body written as for counters
// <line> is everything after the single space that follows the kind, sent as it stands. Outside snapshot
// bodies, blank lines and lines starting with "#" are skipped. A carriage return at the end of a file line
// is dropped. Example:
//   0s variable DB_VAR_1,12.5,1700000000000
//   0s event E1,1700000000000,,52.1,5.1,x,80.5,1
//   0s context DB_VAR_1,12.5,1700000000000
//   0s end-event
//   1500ms counters
//   a,1,x
//   b,2.5,y
//   .
//   2s configuration environment,3.1,OK,2.0
//
// Pure functions; callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/duration.hpp"
#include "platform/base/error.hpp"

namespace diagbox_sim {

enum class SessionKind { kVariable, kEvent, kContext, kEndEvent, kConfiguration, kCounters, kOpenEvents };

struct SessionItem {
  platform::base::Duration offset{0};
  SessionKind kind = SessionKind::kVariable;
  // The line without its line end; for snapshots the body, each line followed by a line feed.
  std::string text;
  int line_number = 0;  // where the entry starts in the file, counting from 1

  bool operator==(const SessionItem&) const = default;
};

// Errors: "session line <n>: <reason>", the reasons being `unknown kind "<kind>"`, "missing kind", the
// error of the offset's duration text, "negative offset", "offset earlier than the entry before",
// `<kind> takes no line`, `<kind> body not ended by a line "."`.
platform::base::Result<std::vector<SessionItem>> ParseSession(std::string_view text);

// Reads and parses the session file at `path`; errors as ParseSession's after "<path>: ", or the file's
// read error.
platform::base::Result<std::vector<SessionItem>> ReadSessionFile(const std::string& path);

}  // namespace diagbox_sim
