// The termination signals (SIGINT, SIGTERM) that the service and its tools take on one watcher thread.
//
// A program blocks them in main before it starts any thread, so that every thread inherits the mask and
// only the watcher's signalfd receives them. Callable from any thread; BlockTerminationSignals changes the
// mask of the calling thread only.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace platform::base {

inline sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

inline void BlockTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace platform::base
