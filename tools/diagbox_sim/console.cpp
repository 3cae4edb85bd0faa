/*
 * Prints messages for the operator: each method returns early when quiet, then holds the mutex
 * from the first byte to the flush, so messages from different threads do not mix.
 */
#include "diagbox_sim/console.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

namespace diagbox_sim {

void Console::Answer(Endpoint endpoint, const Response& response, std::string_view sent) {
  if (quiet_) return;
  platform::base::MutexLock lock(mutex_);
  fmt::print(out_, "POST {}: {} {} ({})\n", PathOf(endpoint), response.status, response.reason, sent);
  if (!response.body.empty()) {
    out_ << response.body;
    // Lets the next message start on its own line when the body has no final line feed.
    if (!response.body.ends_with('\n')) out_ << '\n';
  }
  out_.flush();
}

void Console::Failure(Endpoint endpoint, const platform::base::Error& error, std::string_view sent) {
  if (quiet_) return;
  platform::base::MutexLock lock(mutex_);
  fmt::print(out_, "POST {}: failed: {} ({})\n", PathOf(endpoint), error.Text(), sent);
  out_.flush();
}

void Console::Note(std::string_view text) {
  if (quiet_) return;
  platform::base::MutexLock lock(mutex_);
  out_ << text << '\n';
  out_.flush();
}

}  // namespace diagbox_sim
