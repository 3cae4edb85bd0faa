/*
 * Signals a stop in two ways: an atomic flag that StopRequested reads, and an eventfd that wakes
 * threads blocked in WaitUntil. RequestStop sets the flag before it writes to the eventfd, so a
 * woken thread already finds it set. Cut adds the socket shutdown; the mutex puts it before or
 * after each Register, so a socket is either in the set that Cut walks or refused.
 */
#include "diagbox_sim/cancellation.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/base/system_error.hpp"

namespace diagbox_sim {

namespace base = platform::base;

base::Result<std::unique_ptr<Cancellation>> Cancellation::Create() {
  base::UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) return base::Fail(base::Error("eventfd: " + base::ErrnoText(errno)));
  return std::unique_ptr<Cancellation>(new Cancellation(std::move(fd)));
}

void Cancellation::RequestStop() {
  // Only the first caller goes on to write, so the eventfd counter gets to 1 and no further.
  if (stop_.exchange(true, std::memory_order_acq_rel)) return;
  // The counter stays non-zero: every present and later poll on the descriptor sees it readable.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(event_fd_.Get(), &one, sizeof one);
}

void Cancellation::Cut() {
  RequestStop();
  base::MutexLock lock(mutex_);
  cut_ = true;
  for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

Cancellation::Wake Cancellation::WaitUntil(Clock::time_point deadline, std::initializer_list<int> fds) const {
  std::vector<pollfd> polled = {{event_fd_.Get(), POLLIN, 0}};
  for (int fd : fds) {
    if (fd >= 0) polled.push_back({fd, POLLIN, 0});
  }
  for (;;) {
    if (StopRequested()) return Wake::kStopped;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Wake::kDeadline;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    // ppoll wants less than a second of nanoseconds: 2.5 s left becomes 2 and 500,000,000.
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
    const int ready = ::ppoll(polled.data(), polled.size(), &timeout, nullptr);
    if (ready < 0 && errno != EINTR) return Wake::kStopped;
    // A timeout or a signal goes back to the flag and the clock, which decide the result.
    if (ready <= 0) continue;
    // Checked before the other descriptors, so a stop wins when data is ready too.
    if (polled[0].revents != 0) return Wake::kStopped;
    return Wake::kReadable;
  }
}

bool Cancellation::Register(int fd) {
  base::MutexLock lock(mutex_);
  if (cut_) return false;
  sockets_.insert(fd);
  return true;
}

void Cancellation::Deregister(int fd) {
  base::MutexLock lock(mutex_);
  sockets_.erase(fd);
}

}  // namespace diagbox_sim
