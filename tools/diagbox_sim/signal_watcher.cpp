/*
 * Turns blocked termination signals into calls on a Cancellation from a dedicated thread. Start
 * opens a signalfd for the signals and an eventfd for shutdown, then hands both to the
 * constructor, which launches Run. Run polls the two descriptors until the destructor writes to
 * the eventfd, so the Cancellation and the ostream given to Start must outlive the watcher.
 */
#include "diagbox_sim/signal_watcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/base/system_error.hpp"
#include "platform/base/termination_signals.hpp"

namespace diagbox_sim {

namespace base = platform::base;

void SignalWatcher::BlockTerminationSignals() { base::BlockTerminationSignals(); }

base::Result<std::unique_ptr<SignalWatcher>> SignalWatcher::Start(Cancellation& cancellation,
                                                                  std::ostream& notes) {
  const sigset_t set = base::TerminationSignals();
  base::UniqueFd signal_fd(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!signal_fd) return base::Fail(base::Error("signalfd: " + base::ErrnoText(errno)));
  base::UniqueFd stop_fd(::eventfd(0, EFD_CLOEXEC));
  if (!stop_fd) return base::Fail(base::Error("eventfd: " + base::ErrnoText(errno)));
  return std::unique_ptr<SignalWatcher>(
      new SignalWatcher(cancellation, notes, std::move(signal_fd), std::move(stop_fd)));
}

SignalWatcher::SignalWatcher(Cancellation& cancellation, std::ostream& notes, base::UniqueFd signal_fd,
                             base::UniqueFd stop_fd)
    : cancellation_(cancellation),
      notes_(notes),
      signal_fd_(std::move(signal_fd)),
      stop_fd_(std::move(stop_fd)) {
  thread_ = std::thread([this] { Run(); });
}

SignalWatcher::~SignalWatcher() {
  // An eventfd takes writes of 8 bytes; the nonzero value makes it readable and wakes the poll,
  // which has no timeout. The join then keeps the members alive until Run has left them.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(stop_fd_.Get(), &one, sizeof one);
  thread_.join();
}

void SignalWatcher::Run() {
  pollfd fds[2] = {{signal_fd_.Get(), POLLIN, 0}, {stop_fd_.Get(), POLLIN, 0}};
  int received = 0;
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the signal descriptor, so a signal pending at shutdown is not acted on.
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signal_fd_.Get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    // Signal 1 requests the stop; signal 2 and any later one call Cut.
    if (++received == 1) {
      notes_ << "diagbox_sim: stopping, ending the streams (signal again to cut the connections)"
             << std::endl;
      cancellation_.RequestStop();
    } else {
      notes_ << "diagbox_sim: cutting the connections" << std::endl;
      cancellation_.Cut();
    }
  }
}

}  // namespace diagbox_sim
