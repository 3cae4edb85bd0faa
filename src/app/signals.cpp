/*
 * Receives termination signals on a dedicated thread that polls a signalfd and an eventfd. Run
 * reads each signal and passes it to Deliver, which calls the handler or stores the signal for
 * WaitForSignal. The mutex guards both the handler and the stored signal, and it is held while a
 * handler runs, so a handler must not call back into the watcher.
 */
#include "app/signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/base/system_error.hpp"
#include "platform/base/termination_signals.hpp"
#include "platform/logging/log.hpp"

namespace qel::app {

void SignalWatcher::BlockTerminationSignals() { platform::base::BlockTerminationSignals(); }

SignalWatcher::SignalWatcher() {
  const sigset_t set = platform::base::TerminationSignals();
  signal_fd_.Reset(::signalfd(-1, &set, SFD_CLOEXEC));
  stop_fd_.Reset(::eventfd(0, EFD_CLOEXEC));
  if (!signal_fd_ || !stop_fd_) {
    platform::logging::WithError(platform::base::SystemError("signalfd", "", errno))
        .Panic("Cannot watch for termination signals");
  }
  thread_ = std::thread([this] { Run(); });
}

SignalWatcher::~SignalWatcher() {
  const std::uint64_t one = 1;
  // An eventfd write fails only when its counter would overflow, and then the watcher is woken already.
  [[maybe_unused]] const ssize_t written = ::write(stop_fd_.Get(), &one, sizeof one);
  thread_.join();
}

void SignalWatcher::Run() {
  pollfd fds[2] = {{signal_fd_.Get(), POLLIN, 0}, {stop_fd_.Get(), POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop descriptor is looked at first, so a signal that arrives together with the stop is
    // not delivered.
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signal_fd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      Deliver(static_cast<int>(info.ssi_signo));
    }
  }
}

void SignalWatcher::Deliver(int signal) {
  platform::base::MutexLock lock(mutex_);
  if (handler_) {
    handler_(signal);
    return;
  }
  // There is room for one signal: SIGTERM arriving before SIGINT has been taken replaces it.
  latched_ = signal;
  latched_changed_.notify_all();
}

void SignalWatcher::SetHandler(std::function<void(int)> handler) {
  platform::base::MutexLock lock(mutex_);
  handler_ = std::move(handler);
  if (latched_ && handler_) {
    const int signal = *latched_;
    // Emptied before the call, so the signal is not handed out a second time. An empty handler
    // leaves the latch as it is.
    latched_.reset();
    handler_(signal);
  }
}

// Waits for a running handler to finish, so what the handler captured may be destroyed once this
// returns.
void SignalWatcher::ClearHandler() {
  platform::base::MutexLock lock(mutex_);
  handler_ = nullptr;
}

int SignalWatcher::WaitForSignal() {
  platform::base::MutexLock lock(mutex_);
  // The predicate covers a signal latched before the call as well as spurious wake-ups.
  lock.Wait(latched_changed_, [this]() REQUIRES(mutex_) { return latched_.has_value(); });
  const int signal = *latched_;
  latched_.reset();
  return signal;
}

}  // namespace qel::app
