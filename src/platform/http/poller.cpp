/*
 * Runs an epoll loop that keeps connections while they wait for a request head and acts on each
 * head once it is complete. Bytes go from OnReadable into the connection's buffer and on to
 * ProcessHeads, which answers, refuses or hands off. A connection sits in one of two lists,
 * waiting or lingering, both ordered by deadline, so looking at the front finds what expires next.
 * Other threads touch just the returned handoffs, under the mutex, the stop flag and the eventfd
 * that wakes the loop. Each turn ends with expired deadlines, pending warnings and finished
 * threads.
 */
#include "platform/http/poller.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <utility>

#include "platform/base/byte_source.hpp"
#include "platform/base/system_error.hpp"
#include "platform/http/ascii.hpp"
#include "platform/http/listener.hpp"
#include "platform/http/response.hpp"
#include "platform/http/socket_options.hpp"
#include "platform/logging/log.hpp"

namespace platform::http {

namespace {

using Clock = std::chrono::steady_clock;

// Each read of a waiting connection takes at most this much; a head is at most kHeaderLimit, so a
// connection's buffer stays below their sum.
constexpr std::size_t kReadChunk = 16 * 1024;
// A refused connection is drained for at most this long and this much before it closes.
constexpr std::chrono::milliseconds kLingerTime{500};
constexpr std::size_t kLingerBytes = 256 * 1024;
// Connections accepted per wake-up, so that reading heads goes on under a flood of connections.
constexpr int kAcceptBatch = 64;
constexpr std::chrono::seconds kRefusalWarningInterval{10};

// The steady-clock time of the latest turn of a poller's loop, in nanoseconds since the clock's epoch: the
// serving thread's heartbeat. A relaxed atomic, as nothing else is published with it.
std::atomic<std::int64_t> last_turn_ns{0};

void Beat() { last_turn_ns.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

// accept(2) errors that concern only the connection being accepted.
bool IsConnectionAcceptError(int error) {
  // Linux reports network errors already pending on the new connection through accept. AcceptAll
  // skips these and goes on, while a code that neither this list nor its other checks cover ends
  // Run.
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

// A health request, answered on the poller's thread: it has no body.
class HeadOnlyRequest final : public Request {
 public:
  // Keeps a reference to the head and a view of the peer, so it must not outlive the ServeHealth
  // call that creates it.
  HeadOnlyRequest(const RequestHead& head, std::string_view peer) : head_(head), peer_(peer) {}

  std::string_view Method() const override { return head_.method; }
  std::string_view Target() const override { return head_.target; }
  std::string_view Path() const override { return head_.path; }
  const Headers& Header() const override { return head_.header; }
  std::string_view RemoteAddress() const override { return peer_; }
  base::ByteSource& Body() override { return body_; }

 private:
  const RequestHead& head_;
  std::string_view peer_;
  base::StringSource body_{""};
};

}  // namespace

// One connection held by the poller. It is an element of `lingering_` when `lingering` is set and
// of `waiting_` otherwise; Drop relies on this to erase it from the right list. by_fd_ holds an
// iterator to it, which stays valid when the element is spliced from one list to the other.
struct Poller::Waiting {
  base::UniqueFd fd;
  std::string received;  // the bytes read and not yet acted on, beginning with a request head
  std::string peer;
  bool client_allowed = true;
  bool served_before = false;  // an idle connection that has served requests closes silently on time-out
  bool lingering = false;
  std::size_t drained = 0;  // bytes discarded while lingering
  // Set together with a move to the end of a list, which keeps that list in deadline order.
  // Received bytes do not extend it, so a client sending its head byte by byte still runs out of
  // time.
  Clock::time_point deadline;
};

// Keeps references to `options` and `handler`, and `limits_` may point at the error body inside
// `options`, so both must outlive the poller. A constructor has no result to return, so Run checks
// whether the two descriptors were created.
Poller::Poller(const ServerOptions& options, Handler& handler, StartRequest start, std::function<void()> reap)
    : options_(options),
      handler_(handler),
      start_(std::move(start)),
      reap_(std::move(reap)),
      limits_{.timeout = options.body_timeout,
              .max_bytes = options.max_body_bytes,
              .error_body = options.error_body ? &options.error_body : nullptr},
      epoll_fd_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Defined here because destroying the lists needs the complete Waiting type, which the header only
// declares.
Poller::~Poller() = default;

std::chrono::steady_clock::time_point Poller::LastTurn() {
  return Clock::time_point(Clock::duration(last_turn_ns.load(std::memory_order_relaxed)));
}

void Poller::Stop() {
  // The flag is set before the wake-up, so a loop woken by it sees the flag. The eventfd stays
  // readable until it is read, so a Stop just before epoll_wait is not missed either.
  stopping_ = true;
  Wake();
}

void Poller::Wake() {
  const std::uint64_t one = 1;
  // The result can be ignored: a write that would overflow the counter fails, but then the eventfd
  // is readable already. The `!` is there because GCC warns about an unused result even under a
  // plain cast to void.
  if (wake_fd_) (void)!::write(wake_fd_.Get(), &one, sizeof one);
}

bool Poller::Return(RequestHandoff&& handoff) {
  {
    base::MutexLock lock(mutex_);
    // Checked under the same lock with which CloseAll sets `ended_` and clears the list. A handoff
    // is thus either added before that and closed there, or refused and left to the caller; none
    // can stay behind in the list.
    if (ended_ || stopping_) return false;
    returned_.push_back(std::move(handoff));
  }
  Wake();
  return true;
}

// Repeats one turn until Stop or a fatal error: wait for events, handle them, then do the work
// that depends on time. Both ways out of the loop pass through the same cleanup, so the
// connections held are closed after a failure too.
base::Result<void> Poller::Run(int listen_fd, const std::string& address) {
  if (!epoll_fd_ || !wake_fd_) {
    return base::Fail(base::SystemError("accept tcp", address, !epoll_fd_ ? EMFILE : errno));
  }
  reserve_fd_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ::fcntl(listen_fd, F_SETFL, ::fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
  // Without EPOLLET the events are level-triggered: connections beyond one accept batch, or bytes
  // beyond one read, are reported again on the next turn.
  epoll_event listen_event{.events = EPOLLIN, .data = {.fd = listen_fd}};
  epoll_event wake_event{.events = EPOLLIN, .data = {.fd = wake_fd_.Get()}};
  ::epoll_ctl(epoll_fd_.Get(), EPOLL_CTL_ADD, listen_fd, &listen_event);
  ::epoll_ctl(epoll_fd_.Get(), EPOLL_CTL_ADD, wake_fd_.Get(), &wake_event);

  base::Result<void> result;
  std::array<epoll_event, 256> events;
  while (!stopping_) {
    Beat();
    const int count =
        ::epoll_wait(epoll_fd_.Get(), events.data(), static_cast<int>(events.size()), NextTimeoutMs());
    if (stopping_) break;
    // An interrupted wait is no failure; count is then -1, the event loop below does nothing and
    // the rest of the turn still runs.
    if (count < 0 && errno != EINTR) {
      result = base::Fail(base::SystemError("accept tcp", address, errno));
      break;
    }
    for (int i = 0; i < count; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == listen_fd) {
        result = AcceptAll(listen_fd, address);
        if (!result) break;
      } else if (fd == wake_fd_.Get()) {
        // Reading resets the counter, so several wake-ups cost one turn. It must come before
        // TakeReturned: a handoff added between taking and a later read would have its wake-up
        // erased and stay in the list until some other one.
        std::uint64_t value;
        (void)!::read(wake_fd_.Get(), &value, sizeof value);
        TakeReturned();
      } else {
        OnReadable(fd);
      }
    }
    if (!result) break;
    // Restores the interest in new connections that AcceptAll took away when memory ran out.
    if (accept_paused_ && Clock::now() >= accept_resume_) {
      accept_paused_ = false;
      ::epoll_ctl(epoll_fd_.Get(), EPOLL_CTL_MOD, listen_fd, &listen_event);
    }
    ExpireDeadlines();
    FlushRefusalWarning(false);
    reap_();
  }
  // Forced, so that refusals counted since the last warning are still logged when the loop ends.
  FlushRefusalWarning(true);
  CloseAll();
  reserve_fd_.Reset();
  return result;
}

base::Result<void> Poller::AcceptAll(int listen_fd, const std::string& address) {
  // Failed attempts count towards the batch too, so this loop ends even if accept keeps failing.
  for (int i = 0; i < kAcceptBatch; ++i) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    base::UniqueFd fd(
        ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd) {
      accept_backoff_ = std::chrono::milliseconds(0);
      ConfigureAcceptedSocket(fd.Get());
      const auto* address_of_peer = reinterpret_cast<const sockaddr*>(&peer);
      AddConnection(RequestHandoff{.fd = std::move(fd),
                                   .received = {},
                                   .peer = FormatSocketAddress(address_of_peer, length),
                                   .client_allowed = options_.allowed_clients.Allows(address_of_peer)},
                    false);
      continue;
    }
    const int error = errno;
    // No connection is left to accept, which is the usual way out of the loop.
    if (error == EAGAIN || error == EWOULDBLOCK || stopping_) return {};
    if (IsConnectionAcceptError(error)) continue;
    if (error == EMFILE || error == ENFILE) {
      // Out of descriptors: the connection that has waited longest gives way, or the new one is refused.
      if (!ShedOne()) RefuseWithReserve(listen_fd);
      continue;
    }
    if (error == ENOBUFS || error == ENOMEM) {
      // Out of memory: stop accepting for a while rather than give up serving.
      accept_backoff_ =
          std::clamp(accept_backoff_ * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
      logging::WithField("error", base::ErrnoText(error))
          .With("retry_in", fmt::format("{}ms", accept_backoff_.count()))
          .Warn("Cannot accept HTTP connections");
      // With no events asked for, the listening socket no longer wakes the loop. Left as it was,
      // it would stay readable and make epoll_wait return at once for the whole pause.
      epoll_event paused{.events = 0, .data = {.fd = listen_fd}};
      ::epoll_ctl(epoll_fd_.Get(), EPOLL_CTL_MOD, listen_fd, &paused);
      accept_paused_ = true;
      accept_resume_ = Clock::now() + accept_backoff_;
      return {};
    }
    return base::Fail(base::SystemError("accept tcp", address, error));
  }
  return {};
}

// Takes over a new or returned connection and gives it a full header time-out. As it goes to the
// end of `waiting_` with the latest deadline, the list stays in order.
void Poller::AddConnection(RequestHandoff handoff, bool served_before) {
  epoll_event event{.events = EPOLLIN, .data = {.fd = handoff.fd.Get()}};
  if (::epoll_ctl(epoll_fd_.Get(), EPOLL_CTL_ADD, handoff.fd.Get(), &event) != 0) return;  // closes it
  auto connection =
      waiting_.insert(waiting_.end(), Waiting{.fd = std::move(handoff.fd),
                                              .received = std::move(handoff.received),
                                              .peer = std::move(handoff.peer),
                                              .client_allowed = handoff.client_allowed,
                                              .served_before = served_before,
                                              .deadline = Clock::now() + options_.header_timeout});
  by_fd_[connection->fd.Get()] = connection;
  // Bytes already read from the socket cause no epoll event. A request that arrived together with
  // the previous one would otherwise wait until the client sent more.
  if (!connection->received.empty()) ProcessHeads(connection);
}

void Poller::OnReadable(int fd) {
  auto found = by_fd_.find(fd);
  // Handling an earlier event of the same batch can drop this connection, for example to free a
  // descriptor, so an unknown number is ignored. If the number already belongs to a newly accepted
  // connection, the non-blocking recv below reports EAGAIN when nothing has arrived.
  if (found == by_fd_.end()) return;
  const WaitingList::iterator connection = found->second;
  char chunk[kReadChunk];
  const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (count <= 0) {
    // The client closed the connection or it broke; a partial head gets no answer.
    Drop(connection);
    return;
  }
  // Bytes of a refused connection are counted and thrown away, never parsed as a request.
  if (connection->lingering) {
    connection->drained += static_cast<std::size_t>(count);
    if (connection->drained >= kLingerBytes) Drop(connection);
    return;
  }
  connection->received.append(chunk, static_cast<std::size_t>(count));
  ProcessHeads(connection);
}

void Poller::ProcessHeads(WaitingList::iterator connection) {
  // Goes round again just after a health or status answer that keeps the connection open, as the
  // next head may already be in the buffer. The other cases return, and after Refuse, HandOff or a
  // false ServeHealth the connection may no longer exist or wait here.
  for (;;) {
    HeadParse parse = ParseRequestHead(connection->received);
    switch (parse.state) {
      case HeadParse::State::kIncomplete:
        return;
      case HeadParse::State::kMalformed:
        logging::WithField("status", std::to_string(parse.status)).Debug("Rejecting malformed HTTP request");
        Refuse(connection, parse.status, {}, false);
        return;
      case HeadParse::State::kComplete:
        break;
    }
    // A health path is exempt from the client check, a status path is not. With a body, either
    // goes to HandOff, because HeadOnlyRequest has none to offer.
    const bool health = IsHealthPath(parse.head.path);
    if (!health && !connection->client_allowed) {
      logging::WithField("peer", connection->peer).Debug("Refusing HTTP request from a client not allowed");
      Refuse(connection, 403, "client not allowed", true);
      return;
    }
    if ((health || IsStatusPath(parse.head.path)) && !parse.head.has_body) {
      if (!ServeHealth(connection, parse.head)) return;
      continue;
    }
    HandOff(connection, parse.head.path);
    return;
  }
}

// Runs the handler on the poller's own thread, so the other connections wait until it returns. The
// response is collected in memory first, which allows a failed one to be discarded whole and
// replaced by a bare 500.
bool Poller::ServeHealth(WaitingList::iterator connection, const RequestHead& head) {
  HeadOnlyRequest request(head, connection->peer);
  std::string body;
  BufferedResponse response(body);
  bool failed = false;
  try {
    handler_.ServeHttp(response, request);
  } catch (const std::exception& exception) {
    logging::WithField("error", exception.what())
        .With("path", head.path)
        .Error("HTTP handler failed, closing the connection");
    failed = true;
  } catch (...) {
    logging::WithField("error", "unknown exception")
        .With("path", head.path)
        .Error("HTTP handler failed, closing the connection");
    failed = true;
  }
  // The connection closes if the handler failed, if the request does not keep it alive, or if the
  // handler asked for it with a Connection header.
  bool close = failed || !head.keep_alive;
  Headers no_header;
  const Headers& header = failed ? no_header : response.FinalHeader();
  if (std::optional<std::string_view> value = header.Get("Connection")) {
    close = close || EqualsIgnoringCase(*value, "close");
  }
  std::string out;
  FormatResponse(
      out, failed ? 500 : response.FinalStatus(), header, failed ? std::string_view() : response.Body(),
      Framing{.send_body = head.method != "HEAD", .close = close, .keep_alive = !close && head.version < 11});
  // A health answer fits an empty send buffer; a client that has not read its earlier answers loses the
  // connection rather than hold up the poller.
  const ssize_t sent = ::send(connection->fd.Get(), out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent != static_cast<ssize_t>(out.size())) {
    Drop(connection);
    return false;
  }
  if (close) {
    StartLinger(connection);
    return false;
  }
  // Removes this head alone. With 120 bytes received and a head of 80, the remaining 40 begin the
  // next request.
  connection->received.erase(0, head.size);
  connection->served_before = true;
  connection->deadline = Clock::now() + options_.header_timeout;
  // The new deadline is the latest one, so the connection moves to the end to keep `waiting_` in
  // order.
  waiting_.splice(waiting_.end(), waiting_, connection);
  return true;
}

// Prepares the connection for a request thread and takes it back if `start_` declines. The socket
// leaves the epoll set first, so that the poller does not react to bytes meant for that thread,
// and it is handed over in blocking mode.
void Poller::HandOff(WaitingList::iterator connection, std::string_view path) {
  // Copied because `connection->fd` is moved from below, while the number is still needed as the
  // key of `by_fd_`.
  const int fd = connection->fd.Get();
  ::epoll_ctl(epoll_fd_.Get(), EPOLL_CTL_DEL, fd, nullptr);
  SetNonBlocking(fd, false);
  RequestHandoff handoff{.fd = std::move(connection->fd),
                         .received = std::move(connection->received),
                         .peer = std::move(connection->peer),
                         .bounded_body = std::ranges::find(options_.bounded_body_paths, path) !=
                                         options_.bounded_body_paths.end(),
                         .client_allowed = connection->client_allowed};
  const StartResult started = start_(handoff);
  if (started == StartResult::kStarted) {
    // The request thread may have closed the descriptor by now and the number may be in use again.
    // Erasing it is still right, since new entries are made on this thread alone and none can have
    // been made since `start_`.
    by_fd_.erase(fd);
    waiting_.erase(connection);
    return;
  }
  // Not taken: the connection stays with the poller.
  connection->fd = std::move(handoff.fd);
  // The descriptor had to be put back first, because Drop finds the map entry through it.
  if (started == StartResult::kClosed) {
    Drop(connection);
    return;
  }
  connection->received = std::move(handoff.received);
  connection->peer = std::move(handoff.peer);
  // Refuse leaves the connection lingering, and OnReadable drains it with a plain recv. On a
  // blocking socket that call could hold up the whole loop.
  SetNonBlocking(fd, true);
  epoll_event event{.events = EPOLLIN, .data = {.fd = fd}};
  if (::epoll_ctl(epoll_fd_.Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    Drop(connection);
    return;
  }
  CountRefusal(started == StartResult::kClientBusy ? ClientAddress(connection->peer) : std::string_view());
  Refuse(connection, 503, "too many connections", true);
}

// Sends one answer and starts the linger phase. Afterwards the connection is in `lingering_`, so
// callers must not treat it as waiting any more.
void Poller::Refuse(WaitingList::iterator connection, int status, std::string_view message, bool error_body) {
  std::string out;
  if (error_body) {
    FormatRefusal(out, status, message, limits_.error_body);
  } else {
    FormatErrorResponse(out, status);
  }
  // Best effort: the answer fits the empty send buffer of a connection that has not been answered yet.
  (void)::send(connection->fd.Get(), out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  StartLinger(connection);
}

void Poller::StartLinger(WaitingList::iterator connection) {
  ::shutdown(connection->fd.Get(), SHUT_WR);
  // Assigning a new string gives the buffer's memory back, which clear() would not do. The
  // connection is still read from after this, because closing a socket with unread input can reset
  // it and destroy the answer on its way to the client.
  connection->received = std::string();
  connection->deadline = Clock::now() + kLingerTime;
  // All lingering connections get the same time, so adding at the end keeps the list in deadline
  // order.
  if (!connection->lingering) lingering_.splice(lingering_.end(), waiting_, connection);
  connection->lingering = true;
}

void Poller::Drop(WaitingList::iterator connection) {
  // The entry must go before the socket closes, since the number can be given to a new connection
  // right after.
  by_fd_.erase(connection->fd.Get());
  // Closing the socket also removes it from the epoll set.
  (connection->lingering ? lingering_ : waiting_).erase(connection);
}

bool Poller::ShedOne() {
  // Refused connections go first, as they have already been sent their answer. If both lists are
  // empty, the descriptors are held elsewhere, such as by request threads, and the caller falls
  // back to the reserve.
  WaitingList& list = lingering_.empty() ? waiting_ : lingering_;
  if (list.empty()) return false;
  Drop(list.begin());
  return true;
}

// A connection left in the backlog would keep the listening socket readable and the loop turning
// without progress. Giving up the spare descriptor makes room to accept it, closing it frees that
// room, and the spare is then opened again.
void Poller::RefuseWithReserve(int listen_fd) {
  if (!reserve_fd_) return;
  reserve_fd_.Reset();
  {
    // Accepted only to be closed at once, before the reserve is taken again.
    const base::UniqueFd refused(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
  }
  reserve_fd_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  CountRefusal();
}

void Poller::ExpireDeadlines() {
  const Clock::time_point now = Clock::now();
  while (!lingering_.empty() && lingering_.front().deadline <= now) Drop(lingering_.begin());
  // A time-out of zero or less means none: waiting connections never expire, while lingering ones,
  // handled above, still do.
  if (options_.header_timeout.count() <= 0) return;
  while (!waiting_.empty() && waiting_.front().deadline <= now) {
    const auto connection = waiting_.begin();
    // An idle client between requests expects no answer, so it is closed silently. One that never
    // completed a first head, or has begun another, gets a 408.
    if (connection->served_before && connection->received.empty()) {
      Drop(connection);
    } else {
      logging::WithField("peer", connection->peer).Debug("HTTP request head timed out");
      // Ends the loop's interest in this connection, as Refuse moves it out of `waiting_`; the
      // next one is then at the front.
      Refuse(connection, 408, "request head timed out", true);
    }
  }
}

void Poller::CountRefusal(std::string_view client) {
  if (client.empty()) {
    ++refused_;
  } else {
    ++refused_by_client_[std::string(client)];
  }
  FlushRefusalWarning(false);
}

void Poller::FlushRefusalWarning(bool force) {
  const Clock::time_point now = Clock::now();
  // `next_warning_` starts at the clock's epoch, so the first refusal is logged at once. Further
  // ones at 3 and 8 seconds are only counted, and one warning with a count of 2 follows at 10
  // seconds.
  if ((refused_ == 0 && refused_by_client_.empty()) || (!force && now < next_warning_)) return;
  if (refused_ > 0) {
    logging::WithField("refused", std::to_string(refused_))
        .With("max_connections", std::to_string(options_.max_connections))
        .Warn("HTTP requests refused: too many connections");
  }
  for (const auto& [client, refused] : refused_by_client_) {
    logging::WithField("client", client)
        .With("refused", std::to_string(refused))
        .With("max_connections_per_client", std::to_string(options_.max_connections_per_client))
        .Warn("HTTP requests refused: too many connections from one client");
  }
  refused_ = 0;
  refused_by_client_.clear();
  next_warning_ = now + kRefusalWarningInterval;
}

// Looks at the front of each list only, which is enough because both are in deadline order.
// Pending warnings and a paused accept count too, or they would wait for some unrelated event.
int Poller::NextTimeoutMs() const {
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point at) {
    if (!next || at < *next) next = at;
  };
  if (!lingering_.empty()) consider(lingering_.front().deadline);
  if (options_.header_timeout.count() > 0 && !waiting_.empty()) consider(waiting_.front().deadline);
  if (refused_ > 0 || !refused_by_client_.empty()) consider(next_warning_);
  if (accept_paused_) consider(accept_resume_);
  // An idle loop still turns every kIdleWake, so that its heartbeat shows it alive.
  if (!next) return static_cast<int>(kIdleWake.count());
  // Rounded up, since a deadline 0.3 ms away would otherwise give 0 and make the loop spin until
  // it is reached. An overdue one gives 0, and one 30 seconds away is cut to 1000 ms to keep the
  // heartbeat going.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, kIdleWake.count()));
}

void Poller::TakeReturned() {
  std::vector<RequestHandoff> returned;
  {
    base::MutexLock lock(mutex_);
    // Swapped out so that the lock is not held below, where AddConnection can run a handler or
    // start a request thread for a head already received.
    returned.swap(returned_);
  }
  for (RequestHandoff& handoff : returned) {
    SetNonBlocking(handoff.fd.Get(), true);
    AddConnection(std::move(handoff), true);
  }
}

void Poller::CloseAll() {
  while (!waiting_.empty()) Drop(waiting_.begin());
  while (!lingering_.empty()) Drop(lingering_.begin());
  base::MutexLock lock(mutex_);
  // Set in the same locked section that clears the list, so a later Return is refused and its
  // caller closes the socket.
  ended_ = true;
  returned_.clear();  // closes their sockets
}

bool Poller::IsHealthPath(std::string_view path) const {
  return std::ranges::find(options_.health_paths, path) != options_.health_paths.end();
}

bool Poller::IsStatusPath(std::string_view path) const {
  return std::ranges::find(options_.status_paths, path) != options_.status_paths.end();
}

}  // namespace platform::http
