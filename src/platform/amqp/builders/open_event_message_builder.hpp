// The body root map of an open-events snapshot message: "created", "reported_by" and "events", a list with
// one map ("code", "opened") per distinct event code.
//
// A thin builder that validates nothing. AddOpenEvent collects (code, opening time) pairs keyed by code: a
// code added again keeps its first place in the list and takes the later opening time. A builder belongs
// to one task.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/amqp/value/value.hpp"
#include "platform/base/time.hpp"

namespace platform::amqp::builders {

class OpenEventMessageBuilder {
 public:
  // "created": RFC 3339 text with whole seconds, in the time's own zone.
  OpenEventMessageBuilder& WithCreatedTimestamp(const base::Time& created);
  // "reported_by".
  OpenEventMessageBuilder& WithReportedBy(std::string reporter);
  // One event of "events"; its "opened" is `opened` as RFC 3339 text.
  OpenEventMessageBuilder& AddOpenEvent(const std::string& code, const base::Time& opened);

  // The root map with the keys set so far and "events" (an empty list when no event was added).
  Map Build() const;

 private:
  Map map_;
  std::vector<std::pair<std::string, std::string>> events_;   // code, opening text; in order of first adding
  std::unordered_map<std::string, std::size_t> event_index_;  // code -> place in events_
};

}  // namespace platform::amqp::builders
