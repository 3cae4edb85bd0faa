/*
 * Collects open events beside the root map and joins the two only in Build.
 */
#include "platform/amqp/builders/open_event_message_builder.hpp"

namespace platform::amqp::builders {

OpenEventMessageBuilder& OpenEventMessageBuilder::WithCreatedTimestamp(const base::Time& created) {
  Set(map_, "created", created.Rfc3339());
  return *this;
}

OpenEventMessageBuilder& OpenEventMessageBuilder::WithReportedBy(std::string reporter) {
  Set(map_, "reported_by", std::move(reporter));
  return *this;
}

OpenEventMessageBuilder& OpenEventMessageBuilder::AddOpenEvent(const std::string& code,
                                                               const base::Time& opened) {
  // The index is taken before the pair is appended, so it equals the place the new pair gets.
  // Places stay valid because events are never removed.
  auto [it, added] = event_index_.try_emplace(code, events_.size());
  if (added) {
    events_.emplace_back(code, opened.Rfc3339());
  } else {
    events_[it->second].second = opened.Rfc3339();
  }
  return *this;
}

Map OpenEventMessageBuilder::Build() const {
  List events;
  events.reserve(events_.size());
  for (const auto& [code, opened] : events_) events.emplace_back(Map{{"code", code}, {"opened", opened}});
  // Working on a copy leaves the builder unchanged, so more events can be added and Build called
  // again.
  Map root = map_;
  Set(root, "events", std::move(events));
  return root;
}

}  // namespace platform::amqp::builders
