// SignalWatcher: the simulator's one place for SIGINT and SIGTERM. The first signal asks the run to finish
// (streams end gracefully, the report is printed); the second cuts every open connection.
//
// main() calls BlockTerminationSignals before any thread starts, so every thread inherits the mask and
// the signals wait for the watcher's thread, which reads them from a signalfd. Owned by main(); the
// destructor stops and joins the watcher's thread.
#pragma once

#include <memory>
#include <ostream>
#include <thread>

#include "diagbox_sim/cancellation.hpp"
#include "platform/base/error.hpp"
#include "platform/base/unique_fd.hpp"

namespace diagbox_sim {

class SignalWatcher {
 public:
  static void BlockTerminationSignals();

  // Errors: "signalfd: <reason>", "eventfd: <reason>".
  static platform::base::Result<std::unique_ptr<SignalWatcher>> Start(Cancellation& cancellation,
                                                                      std::ostream& notes);

  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;
  ~SignalWatcher();

 private:
  SignalWatcher(Cancellation& cancellation, std::ostream& notes, platform::base::UniqueFd signal_fd,
                platform::base::UniqueFd stop_fd);
  void Run();

  Cancellation& cancellation_;
  std::ostream& notes_;  // used by the watcher's thread only
  const platform::base::UniqueFd signal_fd_;
  const platform::base::UniqueFd stop_fd_;  // eventfd that ends Run
  std::thread thread_;                      // last: starts when everything above is ready
};

}  // namespace diagbox_sim
