// Console: where the simulator tells the operator, as it goes, what it sent and what the service answered.
//
// Each answer is one line "POST <path>: <status> <reason> (<what was sent>)", followed by the answer's body
// when it has one; a request without an answer is one line with the error. Quiet mode says nothing.
//
// Owned by the run; tasks print from any thread, one whole message at a time.
#pragma once

#include <ostream>
#include <string_view>

#include "diagbox_sim/response.hpp"
#include "diagbox_sim/stats.hpp"
#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"

namespace diagbox_sim {

class Console {
 public:
  Console(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  // `sent` describes the request: "200 lines", "3 counters".
  void Answer(Endpoint endpoint, const Response& response, std::string_view sent) EXCLUDES(mutex_);
  void Failure(Endpoint endpoint, const platform::base::Error& error, std::string_view sent) EXCLUDES(mutex_);
  // Any other message, on a line of its own.
  void Note(std::string_view text) EXCLUDES(mutex_);

 private:
  platform::base::Mutex mutex_;
  std::ostream& out_ GUARDED_BY(mutex_);
  const bool quiet_;
};

}  // namespace diagbox_sim
