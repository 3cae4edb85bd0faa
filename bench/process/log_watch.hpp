// LogWatch: the running service's log file as the shore-outage benchmark follows it. The file is found
// through the configuration path on the service's command line (Service writes the log to
// <its directory>/log/qel_kvor.log). A mark is how far the file had grown at a moment; a wait looks for a
// text in what was written after a mark.
//
// Owned and used by the benchmark's main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "process/service.hpp"

namespace qel::bench {

class LogWatch {
 public:
  // The log file of `service`, which must be running.
  static platform::base::Result<LogWatch> Of(Service& service);

  // The size of the log file now.
  std::uintmax_t Mark() const;

  // Polls the log file about every 10 ms until `text` occurs in what was written after `mark`, and
  // returns the moment it was seen. Fails when the service ends or `timeout` passes first.
  platform::base::Result<Clock::time_point> WaitFor(std::string_view text, std::uintmax_t mark,
                                                    Clock::duration timeout) const;

  // How often `text` occurs in what was written after `mark`.
  std::size_t Count(std::string_view text, std::uintmax_t mark) const;

 private:
  LogWatch(Service& service, std::filesystem::path file) : service_(&service), file_(std::move(file)) {}

  std::string ReadAfter(std::uintmax_t mark) const;

  Service* service_;
  std::filesystem::path file_;
};

}  // namespace qel::bench
