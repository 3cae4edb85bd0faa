// Envelope: one request for the VX gateway, as senders put it on the client's queue: the path below the
// gateway's base URL, the method, the document that becomes the JSON body, and whether the client retries
// it until the gateway accepts it.
//
// A plain value owned by whoever holds it (the sender, then the queue, then the client's task); not
// synchronised, copy or move it freely.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/vx/messages/document.hpp"

namespace platform::vx::client {

struct Envelope {
  std::string path{};
  std::string method{};
  messages::Document message{};
  bool retry = false;

  // Errors, checked in this order: "path \"<path>\" does not start with /" (an empty path included),
  // "method \"<method>\" is not PUT or POST".
  base::Result<void> Validate() const;

  // The document's JSON text (messages::Marshal); fails for a NaN or infinite float.
  base::Result<std::string> Marshal() const;
};

// The kind of document a gateway path carries, for counting: the path's last segment without the
// gateway's common "trainsystemsmonitoringdata" prefix, with the two long names shortened
// ("conditionmonitoringevents" is "events", "performancecounters" is "counters"). Characters that
// chain-monitoring names do not allow become "_"; a path without a last segment is "other".
std::string DocumentKind(std::string_view path);

}  // namespace platform::vx::client
