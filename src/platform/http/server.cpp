#include "platform/http/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/system_error.hpp"
#include "platform/http/connection.hpp"
#include "platform/http/listener.hpp"
#include "platform/logging/log.hpp"

namespace platform::http {

namespace {

// accept(2) errors that concern only the connection being accepted.
bool IsConnectionAcceptError(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
      return true;
    default:
      return false;
  }
}

// accept(2) errors that pass when resources are freed.
bool IsResourceShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

struct Server::Impl {
  enum class State { kNotStarted, kListening, kEnded };

  Impl(std::string address, std::shared_ptr<Handler> handler)
      : requested_address_(std::move(address)), handler_(std::move(handler)) {}

  base::Result<void> AcceptLoop(int listen_fd);
  // Registers the connection and starts its thread; false (closing `fd`) when the server is closed.
  bool StartConnection(int fd);
  void RunConnection(int fd);
  // Joins the threads of connections that have ended.
  void ReapFinished();

  const std::string requested_address_;
  const std::shared_ptr<Handler> handler_;

  mutable std::mutex mutex_;
  // Signalled when the state, `closed_` or the set of connections changes.
  mutable std::condition_variable changed_;
  State state_ = State::kNotStarted;                  // guarded by mutex_
  bool closed_ = false;                               // guarded by mutex_
  int listen_fd_ = -1;                                // guarded by mutex_; open while listening
  std::string address_;                               // guarded by mutex_
  std::unordered_map<int, std::thread> connections_;  // by socket; guarded by mutex_
  std::vector<std::thread> finished_;                 // ended, to be joined; guarded by mutex_
};

Server::Server(std::string address, std::shared_ptr<Handler> handler)
    : impl_(std::make_unique<Impl>(std::move(address), std::move(handler))) {}

Server::~Server() {
  Close();
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(impl_->mutex_);
    impl_->changed_.wait(
        lock, [this] { return impl_->state_ != Impl::State::kListening && impl_->connections_.empty(); });
    threads.swap(impl_->finished_);
  }
  for (std::thread& thread : threads) thread.join();
}

base::Result<void> Server::ListenAndServe() {
  {
    std::lock_guard lock(impl_->mutex_);
    if (impl_->closed_) return {};
    if (impl_->state_ != Impl::State::kNotStarted) return base::Fail("http: server already started");
  }
  base::Result<ListenSocket> socket = Listen(impl_->requested_address_);
  {
    std::lock_guard lock(impl_->mutex_);
    if (!socket || impl_->closed_) {
      if (socket) ::close(socket->fd);
      impl_->state_ = Impl::State::kEnded;
      impl_->changed_.notify_all();
      if (!socket) return base::Fail(socket.error());
      return {};
    }
    impl_->state_ = Impl::State::kListening;
    impl_->listen_fd_ = socket->fd;
    impl_->address_ = socket->address;
    impl_->changed_.notify_all();
  }

  base::Result<void> result = impl_->AcceptLoop(socket->fd);
  impl_->ReapFinished();
  std::lock_guard lock(impl_->mutex_);
  impl_->listen_fd_ = -1;
  ::close(socket->fd);
  impl_->state_ = Impl::State::kEnded;
  // Notified under the lock: a destructor waiting for the end may free the server right after.
  impl_->changed_.notify_all();
  return result;
}

std::string Server::Address() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->address_;
}

bool Server::WaitUntilListening(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(impl_->mutex_);
  impl_->changed_.wait_for(lock, timeout,
                           [this] { return impl_->state_ != Impl::State::kNotStarted || impl_->closed_; });
  return impl_->state_ == Impl::State::kListening && !impl_->closed_;
}

void Server::Close() {
  std::lock_guard lock(impl_->mutex_);
  if (impl_->closed_) return;
  impl_->closed_ = true;
  // Shutting the listener down wakes the accept loop; shutting a connection down ends its reads and writes
  // at once, while its thread still owns (and later closes) the descriptor.
  if (impl_->listen_fd_ >= 0) ::shutdown(impl_->listen_fd_, SHUT_RDWR);
  for (const auto& [fd, thread] : impl_->connections_) ::shutdown(fd, SHUT_RDWR);
  impl_->changed_.notify_all();
}

base::Result<void> Server::Impl::AcceptLoop(int fd) {
  std::chrono::milliseconds backoff{0};
  for (;;) {
    ReapFinished();
    int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      const int error = errno;
      std::unique_lock lock(mutex_);
      if (closed_) return {};
      if (IsConnectionAcceptError(error)) continue;
      if (!IsResourceShortage(error)) return base::Fail(base::SystemError("accept tcp", address_, error));
      // Out of descriptors or memory: wait for connections to end rather than give up serving.
      backoff = std::clamp(backoff * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
      logging::WithField("error", base::ErrnoText(error))
          .With("retry_in", fmt::format("{}ms", backoff.count()))
          .Warn("Cannot accept HTTP connections");
      if (changed_.wait_for(lock, backoff, [this] { return closed_; })) return {};
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    const int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!StartConnection(connection)) return {};
  }
}

bool Server::Impl::StartConnection(int fd) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    ::close(fd);
    return false;
  }
  auto [entry, inserted] = connections_.emplace(fd, std::thread());
  try {
    // The thread registers its end under this same lock, so it finds its handle stored.
    entry->second = std::thread([this, fd] { RunConnection(fd); });
  } catch (const std::system_error& error) {
    connections_.erase(entry);
    ::close(fd);
    logging::WithField("error", error.what()).Warn("Cannot start a thread for an HTTP connection");
  }
  return true;
}

void Server::Impl::RunConnection(int fd) {
  try {
    ServeConnection(fd, *handler_);
  } catch (const std::exception& exception) {
    logging::WithField("error", exception.what()).Error("HTTP connection failed");
  }
  {
    std::lock_guard lock(mutex_);
    auto entry = connections_.find(fd);
    finished_.push_back(std::move(entry->second));
    connections_.erase(entry);
    changed_.notify_all();
  }
  // Deregistered first: Close never shuts down a descriptor number that has been reused.
  ::close(fd);
}

void Server::Impl::ReapFinished() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(finished_);
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace platform::http
