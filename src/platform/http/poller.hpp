// Poller: the server's one thread for everything but serving requests. It accepts connections and reads
// the request heads of all waiting connections at once over non-blocking sockets (epoll), with small
// buffers and no thread of their own, and keeps the head time-out. When a head is complete it answers a
// health or status request itself, refuses a request it must not serve (malformed head, client not allowed,
// too many requests served already) or hands the connection to a request thread. Connections come back
// between requests and wait here for the next head. Connections it refuses are half-closed and drained
// for a moment before they close, so that the client reads the answer.
//
// Owned by the server. Run on the serving thread; Stop, Wake, Return and LastTurn from any thread.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/http/connection.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/server_options.hpp"

namespace platform::http {

class Poller {
 public:
  enum class StartResult {
    kStarted,     // the request thread owns the connection now
    kBusy,        // as many requests are served as allowed, or no thread could be started
    kClientBusy,  // as many requests of the same client address are served as its share allows
    kClosed,      // the server is closing
  };
  // Hands a connection with a complete head to a request thread; takes `handoff` only when started.
  using StartRequest = std::function<StartResult(RequestHandoff& handoff)>;

  // `handler` answers the health paths; `start` serves the rest; `reap` is called on every turn of the
  // loop to join the threads of finished requests.
  Poller(const ServerOptions& options, Handler& handler, StartRequest start, std::function<void()> reap);
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;
  ~Poller();

  // Accepts connections on `listen_fd` and serves them until Stop; then closes every connection it holds.
  // Fails with "accept tcp <address>: <reason>" when accepting fails for good.
  base::Result<void> Run(int listen_fd, const std::string& address);

  // The longest the loop waits without a turn when nothing is due.
  static constexpr std::chrono::milliseconds kIdleWake{1000};

  // When a poller of this process last went round its loop (the clock's epoch before any has run): the
  // serving thread's heartbeat, which the service's watchdog reads. While Run runs, an idle loop turns at
  // least every kIdleWake.
  static std::chrono::steady_clock::time_point LastTurn();

  // Ends Run soon. Thread-safe and idempotent.
  void Stop();

  // Wakes Run so that it reaps finished request threads.
  void Wake();

  // Gives back a connection whose request was served, to wait for its next head (`handoff.received`: the
  // bytes already read beyond the previous request); takes `handoff` only when it returns true. False when
  // the poller has ended: the caller keeps the socket and closes it.
  bool Return(RequestHandoff&& handoff) EXCLUDES(mutex_);

 private:
  struct Waiting;
  using WaitingList = std::list<Waiting>;

  base::Result<void> AcceptAll(int listen_fd, const std::string& address);
  void AddConnection(RequestHandoff handoff, bool served_before);
  void OnReadable(int fd);
  // Acts on the head at the start of the connection's bytes, as long as a complete one is there.
  void ProcessHeads(WaitingList::iterator connection);
  // Serves a health request; true when the connection waits for its next request.
  bool ServeHealth(WaitingList::iterator connection, const RequestHead& head);
  // Hands the connection to a request thread, or refuses the request when none may start.
  void HandOff(WaitingList::iterator connection, std::string_view path);
  void Refuse(WaitingList::iterator connection, int status, std::string_view message, bool error_body);
  void StartLinger(WaitingList::iterator connection);
  void Drop(WaitingList::iterator connection);
  // Closes the connection nearest to its time-out to free a descriptor; false when there is none.
  bool ShedOne();
  // Accepts and at once closes one connection, with the descriptor kept in reserve for it.
  void RefuseWithReserve(int listen_fd);
  void ExpireDeadlines();
  // Counts a refusal for max_connections, or for the share of `client` when given, for the warnings.
  void CountRefusal(std::string_view client = {});
  void FlushRefusalWarning(bool force);
  int NextTimeoutMs() const;
  void TakeReturned() EXCLUDES(mutex_);
  void CloseAll() EXCLUDES(mutex_);
  bool IsHealthPath(std::string_view path) const;
  bool IsStatusPath(std::string_view path) const;

  const ServerOptions& options_;
  Handler& handler_;
  const StartRequest start_;
  const std::function<void()> reap_;
  const BodyLimits limits_;

  const base::UniqueFd epoll_fd_;
  const base::UniqueFd wake_fd_;  // an eventfd: Stop, Wake and Return write it
  base::UniqueFd reserve_fd_;     // a spare descriptor, given up to refuse a connection when none is left
  std::atomic<bool> stopping_ = false;

  // Touched by the poller's thread only.
  WaitingList waiting_;    // connections waiting for a head, in the order of their deadlines
  WaitingList lingering_;  // refused connections being drained, in the order of their deadlines
  std::unordered_map<int, WaitingList::iterator> by_fd_;
  std::chrono::steady_clock::time_point accept_resume_{};  // accepting paused until then, when set
  bool accept_paused_ = false;
  std::chrono::milliseconds accept_backoff_{0};
  std::uint64_t refused_ = 0;  // requests refused for the limit since the last warning
  // Requests refused for a client's share since the last warning, by client address.
  std::unordered_map<std::string, std::uint64_t> refused_by_client_;
  std::chrono::steady_clock::time_point next_warning_{};

  base::Mutex mutex_;  // held only to move handoffs
  std::vector<RequestHandoff> returned_ GUARDED_BY(mutex_);
  bool ended_ GUARDED_BY(mutex_) = false;  // Run has closed its connections
};

}  // namespace platform::http
