#include "platform/http/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/http/connection.hpp"
#include "platform/http/listener.hpp"
#include "platform/http/poller.hpp"
#include "platform/logging/log.hpp"

namespace platform::http {

struct Server::Impl {
  enum class State { kNotStarted, kListening, kEnded };

  Impl(std::string address, std::shared_ptr<Handler> handler, ServerOptions options)
      : requested_address_(std::move(address)),
        handler_(std::move(handler)),
        options_(std::move(options)),
        limits_{.timeout = options_.body_timeout,
                .max_bytes = options_.max_body_bytes,
                .error_body = options_.error_body ? &options_.error_body : nullptr},
        poller_(
            options_, *handler_, [this](RequestHandoff& handoff) { return StartRequest(handoff); },
            [this] { ReapFinished(); }) {}

  // Starts a thread for the request in `handoff` (taking it), within the limit of requests served at once.
  Poller::StartResult StartRequest(RequestHandoff& handoff);
  void RunRequest(RequestHandoff handoff);
  // Joins the threads of requests that have ended.
  void ReapFinished();

  const std::string requested_address_;
  const std::shared_ptr<Handler> handler_;
  const ServerOptions options_;
  const BodyLimits limits_;  // points into options_

  mutable std::mutex mutex_;
  // Signalled when the state, `closed_` or the set of requests changes.
  mutable std::condition_variable changed_;
  State state_ = State::kNotStarted;               // guarded by mutex_
  bool closed_ = false;                            // guarded by mutex_
  int listen_fd_ = -1;                             // guarded by mutex_; open while listening
  std::string address_;                            // guarded by mutex_
  std::unordered_map<int, std::thread> requests_;  // by socket; guarded by mutex_
  // Requests whose handler has not finished yet: the ones the cap counts (a request thread that is
  // sending its response or draining a refused connection no longer does). Guarded by mutex_.
  std::size_t busy_ = 0;
  std::vector<std::thread> finished_;  // ended, to be joined; guarded by mutex_

  // Last: it calls back into the members above, and request threads call it until they end.
  Poller poller_;
};

Server::Server(std::string address, std::shared_ptr<Handler> handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(address), std::move(handler), std::move(options))) {}

Server::~Server() {
  Close();
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(impl_->mutex_);
    impl_->changed_.wait(
        lock, [this] { return impl_->state_ != Impl::State::kListening && impl_->requests_.empty(); });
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

  base::Result<void> result = impl_->poller_.Run(socket->fd, socket->address);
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
  // The poller closes the connections it holds; shutting a served connection down ends its reads and
  // writes at once, while its thread still owns (and later closes) the descriptor.
  impl_->poller_.Stop();
  for (const auto& [fd, thread] : impl_->requests_) ::shutdown(fd, SHUT_RDWR);
  impl_->changed_.notify_all();
}

Poller::StartResult Server::Impl::StartRequest(RequestHandoff& handoff) {
  std::lock_guard lock(mutex_);
  if (closed_) return Poller::StartResult::kClosed;
  if (options_.max_connections > 0 && busy_ >= options_.max_connections) {
    return Poller::StartResult::kBusy;
  }
  const int fd = handoff.fd;
  auto [entry, inserted] = requests_.emplace(fd, std::thread());
  try {
    // The thread registers its end under this same lock, so it finds its handle stored.
    entry->second =
        std::thread([this, owned = std::move(handoff)]() mutable { RunRequest(std::move(owned)); });
  } catch (const std::system_error& error) {
    requests_.erase(entry);
    logging::WithField("error", error.what()).Warn("Cannot start a thread for an HTTP request");
    return Poller::StartResult::kBusy;
  }
  ++busy_;
  return Poller::StartResult::kStarted;
}

void Server::Impl::RunRequest(RequestHandoff handoff) {
  bool counted = true;
  const std::function<void()> answering = [this, &counted] {
    std::lock_guard lock(mutex_);
    if (counted) --busy_;
    counted = false;
  };
  Served served;
  try {
    served = ServeRequest(handoff, *handler_, limits_, answering);
  } catch (const std::exception& exception) {
    logging::WithField("error", exception.what()).Error("HTTP connection failed");
  }
  const int fd = handoff.fd;
  bool returned = false;
  {
    std::lock_guard lock(mutex_);
    if (counted) --busy_;
    auto entry = requests_.find(fd);
    finished_.push_back(std::move(entry->second));
    requests_.erase(entry);
    // Handed back in the same step as deregistered: Close either shuts the socket down here or finds it
    // with the poller.
    if (served.keep_alive && !closed_) {
      handoff.received = std::move(served.unread);
      returned = poller_.Return(std::move(handoff));
    }
    changed_.notify_all();
  }
  // Deregistered first: Close never shuts down a descriptor number that has been reused.
  if (!returned) ::close(fd);
  poller_.Wake();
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
