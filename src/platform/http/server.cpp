// The server's connection handling on Boost.Beast, kept in this one translation unit because Beast
// compiles slowly. Beast parses requests only: each connection reads its socket synchronously through a
// small stream over the descriptor, and responses are written as one piece of text.
#include "platform/http/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/system_error.hpp"
#include "platform/http/listener.hpp"
#include "platform/logging/log.hpp"

namespace platform::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Every read asks the kernel for up to this much; the buffer is allocated once per connection.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// Request line and header fields together.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Before closing a connection the server drains what the client still sends, for at most this long and
// this much, so that the client reads the response before the close resets the connection.
constexpr std::chrono::milliseconds kLingerTime{500};
constexpr std::size_t kLingerBytes = 256 * 1024;

using RequestParser = bhttp::request_parser<bhttp::buffer_body>;

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

// ASCII comparison without regard to letter case, as header names and tokens compare.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}

// Beast's synchronous read stream over a connected socket that the connection owns.
class SocketStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    auto target = beast::buffers_front(buffers);
    for (;;) {
      ssize_t count = ::recv(fd_, target.data(), target.size(), 0);
      if (count > 0) {
        ec = {};
        return static_cast<std::size_t>(count);
      }
      if (count == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (errno != EINTR) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
    }
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    beast::error_code ec;
    std::size_t count = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return count;
  }

  int fd() const { return fd_; }

 private:
  int fd_;
};

base::Result<void> SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t count = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Errorf("write: {}", base::ErrnoText(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

// Half-closes the connection and discards what the client still sends, until it closes its side or the
// linger limits are reached; Server::Close ends the wait at once.
void LingerBeforeClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
  char scratch[16 * 1024];
  std::size_t drained = 0;
  while (drained < kLingerBytes) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd watched{fd, POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t count = ::recv(fd, scratch, sizeof scratch, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    drained += static_cast<std::size_t>(count);
  }
}

bool IsHttpError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

base::Error BodyError(const beast::error_code& ec) {
  if (ec == bhttp::error::partial_message) return base::Error("unexpected EOF");
  if (ec.category() == boost::system::system_category()) {
    return base::Errorf("read: {}", base::ErrnoText(ec.value()));
  }
  return base::Error(ec.message());
}

// The request body as the handler reads it. Beast's parser moves the body bytes from the connection's read
// buffer straight into the handler's buffer, decoding the chunked form on the way.
class BodyReader final : public base::ByteSource {
 public:
  BodyReader(RequestParser& parser, SocketStream& stream, beast::flat_buffer& buffer, bool send_continue)
      : parser_(parser), stream_(stream), buffer_(buffer), send_continue_(send_continue) {}

  base::Result<std::size_t> Read(std::span<char> out) override {
    if (error_) return base::Fail(*error_);
    if (parser_.is_done() || out.empty()) return 0;
    if (send_continue_) {
      send_continue_ = false;
      if (base::Result<void> sent = SendAll(stream_.fd(), kContinue); !sent) {
        error_ = sent.error();
        return base::Fail(*error_);
      }
    }
    auto& body = parser_.get().body();
    for (;;) {
      body.data = out.data();
      body.size = out.size();
      beast::error_code ec;
      bhttp::read_some(stream_, buffer_, parser_, ec);
      const std::size_t count = out.size() - body.size;
      body.data = nullptr;
      body.size = 0;
      if (ec && ec != bhttp::error::need_buffer) {
        // Bytes that arrived before the failure are still delivered; the next call reports it.
        error_ = BodyError(ec);
        if (count > 0) return count;
        return base::Fail(*error_);
      }
      if (count > 0) return count;
      if (parser_.is_done()) return 0;
    }
  }

  // True when the body was read to its end, so that the next request can follow on the connection.
  bool Complete() const { return !error_ && parser_.is_done(); }

 private:
  RequestParser& parser_;
  SocketStream& stream_;
  beast::flat_buffer& buffer_;
  bool send_continue_;
  std::optional<base::Error> error_;
};

// The path of a request target: "/a/b" for "/a/b?x=1" and for the absolute form "http://host/a/b?x=1".
std::string_view PathOf(std::string_view target) {
  if (!target.starts_with('/')) {
    std::size_t scheme_end = target.find("://");
    if (scheme_end != std::string_view::npos) {
      std::size_t slash = target.find('/', scheme_end + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  return target.substr(0, target.find('?'));
}

class IncomingRequest final : public Request {
 public:
  IncomingRequest(const RequestParser::value_type& message, BodyReader& body)
      : method_(View(message.method_string())),
        target_(View(message.target())),
        path_(PathOf(target_)),
        body_(body) {
    for (const auto& field : message)
      header_.Add(std::string(field.name_string()), std::string(field.value()));
  }

  std::string_view Method() const override { return method_; }
  std::string_view Target() const override { return target_; }
  std::string_view Path() const override { return path_; }
  const Headers& Header() const override { return header_; }
  base::ByteSource& Body() override { return body_; }

 private:
  std::string_view method_;  // views into the parser's message, which outlives the request
  std::string_view target_;
  std::string_view path_;
  Headers header_;
  BodyReader& body_;
};

bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// Collects what the handler writes; the connection sends it when ServeHTTP returns.
class BufferedResponse final : public ResponseWriter {
 public:
  // `body` is the connection's reusable body buffer.
  explicit BufferedResponse(std::string& body) : body_(body) { body_.clear(); }

  Headers& Header() override { return header_; }

  void WriteHeader(int status) override {
    // Interim (1xx) answers are the server's business, and a status is set only once.
    if (status_ != 0 || (status >= 100 && status < 200)) return;
    status_ = status >= 200 && status <= 999 ? status : 500;
    sent_header_ = header_;
  }

  base::Result<void> Write(std::string_view data) override {
    if (status_ == 0) WriteHeader(200);
    if (!BodyAllowed(status_))
      return base::Fail("http: request method or response status code does not allow body");
    body_.append(data);
    return {};
  }

  int Status() const override { return status_; }

  int FinalStatus() const { return status_ == 0 ? 200 : status_; }
  const Headers& FinalHeader() const { return status_ == 0 ? header_ : sent_header_; }
  std::string_view Body() const { return body_; }

 private:
  Headers header_;
  Headers sent_header_;  // the headers as they were when the status was set
  int status_ = 0;
  std::string& body_;
};

bool IsFramingField(std::string_view name) {
  return EqualsIgnoringCase(name, "Content-Length") || EqualsIgnoringCase(name, "Transfer-Encoding") ||
         EqualsIgnoringCase(name, "Connection");
}

// Appends `text` with line breaks replaced by spaces, so that a header value cannot split the response.
void AppendHeaderText(std::string& out, std::string_view text) {
  std::size_t start = out.size();
  out.append(text);
  std::replace_if(
      out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
      [](char c) { return c == '\r' || c == '\n'; }, ' ');
}

struct Framing {
  bool send_body = true;    // false for HEAD requests
  bool close = false;       // "Connection: close"
  bool keep_alive = false;  // "Connection: keep-alive", for HTTP/1.0 clients
};

// Writes the whole response, status line to body, into `out`.
void FormatResponse(std::string& out, int status, const Headers& header, std::string_view body,
                    Framing framing) {
  out.clear();
  bhttp::status known = bhttp::int_to_status(static_cast<unsigned>(status));
  if (known == bhttp::status::unknown) {
    fmt::format_to(std::back_inserter(out), "HTTP/1.1 {} status code {}\r\n", status, status);
  } else {
    fmt::format_to(std::back_inserter(out), "HTTP/1.1 {} {}\r\n", status,
                   View(bhttp::obsolete_reason(known)));
  }
  bool has_content_type = false;
  for (const auto& [name, value] : header.Fields()) {
    if (IsFramingField(name)) continue;
    has_content_type = has_content_type || EqualsIgnoringCase(name, "Content-Type");
    AppendHeaderText(out, name);
    out.append(": ");
    AppendHeaderText(out, value);
    out.append("\r\n");
  }
  if (BodyAllowed(status)) {
    if (!body.empty() && !has_content_type) {
      out.append("Content-Type: ").append(DetectContentType(body)).append("\r\n");
    }
    fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n", body.size());
  }
  if (framing.close) {
    out.append("Connection: close\r\n");
  } else if (framing.keep_alive) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
  if (framing.send_body && BodyAllowed(status)) out.append(body);
}

// The answer to a request that cannot be parsed; the connection is closed after it.
void FormatErrorResponse(std::string& out, int status) {
  Headers header;
  header.Set("Content-Type", "text/plain; charset=utf-8");
  std::string text = fmt::format(
      "{} {}", status, View(bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)))));
  FormatResponse(out, status, header, text, Framing{.close = true});
}

// Serves the requests of one connection, one after another, on the connection's thread.
class Connection {
 public:
  Connection(int fd, Handler& handler) : stream_(fd), buffer_(kReadBufferSize), handler_(handler) {
    buffer_.reserve(kReadBufferSize);
  }

  void Serve() {
    Outcome outcome;
    do {
      outcome = ServeRequest();
    } while (outcome == Outcome::kKeepAlive);
    if (outcome == Outcome::kClose) LingerBeforeClose(stream_.fd());
  }

 private:
  enum class Outcome {
    kKeepAlive,  // read the next request
    kClose,      // the server ends the connection after its response
    kGone,       // the client closed the connection or it broke
  };

  Outcome ServeRequest() {
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    // Streams have no size limit; Beast's "no limit" setting does not work in this version.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    bhttp::read_header(stream_, buffer_, parser, ec);
    if (ec) return RejectRequest(ec);

    const auto& message = parser.get();
    const bool expect_continue = message.version() >= 11 && !parser.is_done() &&
                                 EqualsIgnoringCase(View(message[bhttp::field::expect]), "100-continue");
    BodyReader body(parser, stream_, buffer_, expect_continue);
    IncomingRequest request(message, body);
    BufferedResponse response(body_);
    const bool failed = !CallHandler(response, request);

    bool close = failed || !body.Complete() || !message.keep_alive();
    const int status = failed ? 500 : response.FinalStatus();
    Headers no_header;
    const Headers& header = failed ? no_header : response.FinalHeader();
    if (std::optional<std::string_view> connection = header.Get("Connection")) {
      close = close || EqualsIgnoringCase(*connection, "close");
    }
    Framing framing{.send_body = message.method() != bhttp::verb::head,
                    .close = close,
                    .keep_alive = !close && message.version() < 11};
    FormatResponse(out_, status, header, failed ? std::string_view() : response.Body(), framing);
    if (!SendAll(stream_.fd(), out_)) return Outcome::kGone;
    return close ? Outcome::kClose : Outcome::kKeepAlive;
  }

  // Answers a request whose header could not be read, if it could not be parsed.
  Outcome RejectRequest(const beast::error_code& ec) {
    if (!IsHttpError(ec) || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) {
      return Outcome::kGone;
    }
    logging::WithField("error", ec.message()).Debug("Rejecting malformed HTTP request");
    FormatErrorResponse(out_, ec == bhttp::error::header_limit ? 431 : 400);
    if (!SendAll(stream_.fd(), out_)) return Outcome::kGone;
    return Outcome::kClose;
  }

  // Runs the handler; false when it threw, which is logged.
  bool CallHandler(ResponseWriter& response, Request& request) {
    std::string error;
    try {
      handler_.ServeHTTP(response, request);
      return true;
    } catch (const std::exception& exception) {
      error = exception.what();
    } catch (...) {
      error = "unknown exception";
    }
    logging::WithField("error", error)
        .With("method", std::string(request.Method()))
        .With("path", std::string(request.Path()))
        .Error("HTTP handler failed, closing the connection");
    return false;
  }

  SocketStream stream_;
  beast::flat_buffer buffer_;  // bytes read but not yet parsed; may hold the start of the next request
  std::string body_;           // the response body, reused from request to request
  std::string out_;            // the response text, reused too
  Handler& handler_;
};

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
    Connection connection(fd, *handler_);
    connection.Serve();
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
