#include "platform/http/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/mutex.hpp"
#include "platform/http/connection.hpp"
#include "platform/http/listener.hpp"
#include "platform/http/poller.hpp"
#include "platform/logging/log.hpp"

namespace platform::http {

class Server::Impl {
 public:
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
  Poller::StartResult StartRequest(RequestHandoff& handoff) EXCLUDES(mutex_);
  void RunRequest(RequestHandoff handoff) EXCLUDES(mutex_);
  // Joins the threads of requests that have ended.
  void ReapFinished() EXCLUDES(mutex_);
  // A request no longer counts towards the caps.
  void EndCount(const std::string& client) REQUIRES(mutex_);

 private:
  friend class Server;

  const std::string requested_address_;
  const std::shared_ptr<Handler> handler_;
  const ServerOptions options_;
  const BodyLimits limits_;  // points into options_

  mutable base::Mutex mutex_;
  // Signalled when the state, `closed_` or the set of requests changes.
  mutable std::condition_variable changed_;
  State state_ GUARDED_BY(mutex_) = State::kNotStarted;
  bool closed_ GUARDED_BY(mutex_) = false;
  int listen_fd_ GUARDED_BY(mutex_) = -1;  // the listening socket while listening (ListenAndServe owns it)
  std::string address_ GUARDED_BY(mutex_);
  std::unordered_map<int, std::thread> requests_ GUARDED_BY(mutex_);  // by socket
  // Requests whose handler has not finished yet: the ones the cap counts (a request thread that is
  // sending its response or draining a refused connection no longer does).
  std::size_t busy_ GUARDED_BY(mutex_) = 0;
  // The same by client address (RequestHandoff::Client); an address with none has no entry, so idle
  // connections cost nothing here.
  std::unordered_map<std::string, std::size_t> busy_by_client_ GUARDED_BY(mutex_);
  std::vector<std::thread> finished_ GUARDED_BY(mutex_);  // ended, to be joined

  // Last: it calls back into the members above, and request threads call it until they end.
  Poller poller_;
};

Server::Server(std::string address, std::shared_ptr<Handler> handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(address), std::move(handler), std::move(options))) {}

Server::~Server() {
  Close();
  std::vector<std::thread> threads;
  {
    base::MutexLock lock(impl_->mutex_);
    lock.Wait(impl_->changed_, [this]() REQUIRES(impl_->mutex_) {
      return impl_->state_ != Impl::State::kListening && impl_->requests_.empty();
    });
    threads.swap(impl_->finished_);
  }
  for (std::thread& thread : threads) thread.join();
}

base::Result<void> Server::ListenAndServe() {
  {
    base::MutexLock lock(impl_->mutex_);
    if (impl_->closed_) return {};
    if (impl_->state_ != Impl::State::kNotStarted) return base::Fail("http: server already started");
  }
  base::Result<ListenSocket> socket = Listen(impl_->requested_address_);
  {
    base::MutexLock lock(impl_->mutex_);
    if (!socket || impl_->closed_) {
      if (socket) socket->fd.Reset();
      impl_->state_ = Impl::State::kEnded;
      impl_->changed_.notify_all();
      if (!socket) return base::Fail(socket.error());
      return {};
    }
    impl_->state_ = Impl::State::kListening;
    impl_->listen_fd_ = socket->fd.Get();
    impl_->address_ = socket->address;
    impl_->changed_.notify_all();
  }

  base::Result<void> result = impl_->poller_.Run(socket->fd.Get(), socket->address);
  impl_->ReapFinished();
  base::MutexLock lock(impl_->mutex_);
  impl_->listen_fd_ = -1;
  socket->fd.Reset();
  impl_->state_ = Impl::State::kEnded;
  // Notified under the lock: a destructor waiting for the end may free the server right after.
  impl_->changed_.notify_all();
  return result;
}

std::string Server::Address() const {
  base::MutexLock lock(impl_->mutex_);
  return impl_->address_;
}

bool Server::WaitUntilListening(std::chrono::steady_clock::duration timeout) const {
  base::MutexLock lock(impl_->mutex_);
  lock.WaitFor(impl_->changed_, timeout, [this]() REQUIRES(impl_->mutex_) {
    return impl_->state_ != Impl::State::kNotStarted || impl_->closed_;
  });
  return impl_->state_ == Impl::State::kListening && !impl_->closed_;
}

void Server::Close() {
  base::MutexLock lock(impl_->mutex_);
  if (impl_->closed_) return;
  impl_->closed_ = true;
  // The poller closes the connections it holds; shutting a served connection down ends its reads and
  // writes at once, while its thread still owns (and later closes) the descriptor.
  impl_->poller_.Stop();
  for (const auto& [fd, thread] : impl_->requests_) ::shutdown(fd, SHUT_RDWR);
  impl_->changed_.notify_all();
}

Poller::StartResult Server::Impl::StartRequest(RequestHandoff& handoff) {
  base::MutexLock lock(mutex_);
  if (closed_) return Poller::StartResult::kClosed;
  const std::string client(ClientAddress(handoff.peer));
  if (options_.max_connections_per_client > 0) {
    const auto counted = busy_by_client_.find(client);
    if (counted != busy_by_client_.end() && counted->second >= options_.max_connections_per_client) {
      return Poller::StartResult::kClientBusy;
    }
  }
  if (options_.max_connections > 0 && busy_ >= options_.max_connections) {
    return Poller::StartResult::kBusy;
  }
  const int fd = handoff.fd.Get();
  auto [entry, inserted] = requests_.emplace(fd, std::thread());
  // Held apart from the thread's function until the thread runs, so that a thread that cannot start
  // leaves the connection (its socket above all) with the poller.
  auto owned = std::make_shared<RequestHandoff>(std::move(handoff));
  try {
    // The thread registers its end under this same lock, so it finds its handle stored.
    entry->second = std::thread([this, owned] { RunRequest(std::move(*owned)); });
  } catch (const std::system_error& error) {
    handoff = std::move(*owned);
    requests_.erase(entry);
    logging::WithField("error", error.what()).Warn("Cannot start a thread for an HTTP request");
    return Poller::StartResult::kBusy;
  }
  ++busy_;
  ++busy_by_client_[client];
  return Poller::StartResult::kStarted;
}

void Server::Impl::EndCount(const std::string& client) {
  --busy_;
  const auto counted = busy_by_client_.find(client);
  if (counted != busy_by_client_.end() && --counted->second == 0) busy_by_client_.erase(counted);
}

void Server::Impl::RunRequest(RequestHandoff handoff) {
  bool counted = true;
  const std::string client(ClientAddress(handoff.peer));
  const std::function<void()> answering = [this, &counted, &client] {
    base::MutexLock lock(mutex_);
    if (counted) EndCount(client);
    counted = false;
  };
  Served served;
  try {
    served = ServeRequest(handoff, *handler_, limits_, answering);
  } catch (const std::exception& exception) {
    logging::WithField("error", exception.what()).Error("HTTP connection failed");
  }
  const int fd = handoff.fd.Get();
  bool returned = false;
  {
    base::MutexLock lock(mutex_);
    if (counted) EndCount(client);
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
  if (!returned) handoff.fd.Reset();
  poller_.Wake();
}

void Server::Impl::ReapFinished() {
  std::vector<std::thread> threads;
  {
    base::MutexLock lock(mutex_);
    threads.swap(finished_);
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace platform::http
