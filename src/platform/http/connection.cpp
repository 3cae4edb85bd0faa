// The request side of the server on Boost.Beast, kept in this one translation unit because Beast compiles
// slowly. Beast parses the requests: the poller's heads from its buffer, and a served request's body from
// the socket, read synchronously through a small stream over the descriptor. Responses are formatted as
// text (response.hpp) and written in one piece.
#include "platform/http/connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/system_error.hpp"
#include "platform/http/ascii.hpp"
#include "platform/http/response.hpp"
#include "platform/logging/log.hpp"

namespace platform::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Every read asks the kernel for up to this much; the buffer is allocated once per served request.
constexpr std::size_t kReadBufferSize = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// A batched body read (Request::BatchBodyReads) waits for this much, or for this long.
constexpr int kBatchBytes = 16 * 1024;
constexpr timeval kBatchWait{.tv_sec = 0, .tv_usec = 100'000};
// Before closing a connection the server drains what the client still sends, for at most this long and
// this much, so that the client reads the response before the close resets the connection.
constexpr std::chrono::milliseconds kLingerTime{500};
constexpr std::size_t kLingerBytes = 256 * 1024;

using RequestParser = bhttp::request_parser<bhttp::buffer_body>;

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

// Beast's synchronous read stream over a connected socket that the connection owns.
class SocketStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    auto target = beast::buffers_front(buffers);
    if (deadline_ && !WaitReadable(ec)) return 0;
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
      // While batching, a wait that ended with nothing received is simply repeated.
      if (errno != EINTR && !(batching_ && (errno == EAGAIN || errno == EWOULDBLOCK))) {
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

  int Fd() const { return fd_; }

  // From here on a read that finds nothing before `deadline` fails with a time-out.
  void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  // Switches batched reads on or off: with them, the kernel completes a read only once kBatchBytes have
  // arrived or kBatchWait has passed (a closed connection or an error ends it at once).
  void SetBatching(bool on) {
    if (on == batching_) return;
    const int low_water = on ? kBatchBytes : 1;
    const timeval wait = on ? kBatchWait : timeval{};
    // Failing leaves reads unbatched, which only costs wake-ups.
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water) != 0) return;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    batching_ = on;
  }

 private:
  // Waits until the socket is readable (true) or the deadline has passed (false, with a time-out).
  bool WaitReadable(beast::error_code& ec) {
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd watched{fd_, POLLIN, 0};
      const int ready = ::poll(&watched, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) {
        ec.assign(errno, boost::system::system_category());
        return false;
      }
    }
    ec = boost::asio::error::timed_out;
    return false;
  }

  int fd_;
  bool batching_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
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
  if (ec == boost::asio::error::timed_out) return base::Error("request body timed out");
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
      if (base::Result<void> sent = SendAll(stream_.Fd(), kContinue); !sent) {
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
        failure_ = ec;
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
  // Why reading failed; empty while it has not.
  const beast::error_code& Failure() const { return failure_; }

 private:
  RequestParser& parser_;
  SocketStream& stream_;
  beast::flat_buffer& buffer_;
  bool send_continue_;
  std::optional<base::Error> error_;
  beast::error_code failure_;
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
  IncomingRequest(const RequestParser::value_type& message, base::ByteSource& body, SocketStream& stream,
                  std::string_view peer)
      : method_(View(message.method_string())),
        target_(View(message.target())),
        path_(PathOf(target_)),
        peer_(peer),
        body_(body),
        stream_(stream) {
    for (const auto& field : message)
      header_.Add(std::string(field.name_string()), std::string(field.value()));
  }

  std::string_view Method() const override { return method_; }
  std::string_view Target() const override { return target_; }
  std::string_view Path() const override { return path_; }
  const Headers& Header() const override { return header_; }
  std::string_view RemoteAddress() const override { return peer_; }
  base::ByteSource& Body() override { return body_; }
  void BatchBodyReads() override { stream_.SetBatching(true); }

 private:
  std::string_view method_;  // views into the parser's message, which outlives the request
  std::string_view target_;
  std::string_view path_;
  std::string_view peer_;  // a view of the handoff's text, which outlives the request
  Headers header_;
  base::ByteSource& body_;
  SocketStream& stream_;
};

// Serves one request on the request's own thread.
class Connection {
 public:
  Connection(RequestHandoff& handoff, Handler& handler, const BodyLimits& limits,
             const std::function<void()>& answering)
      : stream_(handoff.fd.Get()),
        buffer_(kReadBufferSize),
        handoff_(handoff),
        handler_(handler),
        limits_(limits),
        answering_(answering) {
    buffer_.reserve(kReadBufferSize);
    const std::size_t copied =
        boost::asio::buffer_copy(buffer_.prepare(handoff.received.size()),
                                 boost::asio::buffer(handoff.received.data(), handoff.received.size()));
    buffer_.commit(copied);
  }

  Served Serve() {
    const Outcome outcome = ServeRequest();
    if (outcome == Outcome::kClose) LingerBeforeClose(stream_.Fd());
    if (outcome != Outcome::kKeepAlive) return {};
    const auto unread = buffer_.data();
    return {.keep_alive = true,
            .unread = std::string(static_cast<const char*>(unread.data()), unread.size())};
  }

 private:
  enum class Outcome {
    kKeepAlive,  // the connection may serve the next request
    kClose,      // the server ends the connection after its response
    kGone,       // the client closed the connection or it broke
  };

  Outcome ServeRequest() {
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    // Streams have no size limit; Beast's "no limit" setting does not work in this version. On a bounded
    // path a Content-Length above the limit fails reading the head, and a chunked body fails as it passes
    // the limit.
    const bool limit_body = handoff_.bounded_body && limits_.max_bytes > 0;
    parser.body_limit(limit_body ? limits_.max_bytes : std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    bhttp::read_header(stream_, buffer_, parser, ec);
    if (ec == bhttp::error::body_limit) return Refuse(413, "request body too large");
    if (ec) return RejectRequest(ec);

    const auto& message = parser.get();
    const bool expect_continue = message.version() >= 11 && !parser.is_done() &&
                                 EqualsIgnoringCase(View(message[bhttp::field::expect]), "100-continue");
    BodyReader body(parser, stream_, buffer_, expect_continue);
    std::string whole_body;
    std::optional<base::StringSource> buffered;
    if (handoff_.bounded_body) {
      if (std::optional<Outcome> refused = ReadWholeBody(body, whole_body)) return *refused;
      buffered.emplace(whole_body);
    }
    IncomingRequest request(message, buffered ? static_cast<base::ByteSource&>(*buffered) : body, stream_,
                            handoff_.peer);
    BufferedResponse response(body_);
    const bool failed = !CallHandler(response, request);
    stream_.SetBatching(false);  // the next request on the connection is read as it arrives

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
    answering_();
    if (!SendAll(stream_.Fd(), out_)) return Outcome::kGone;
    return close ? Outcome::kClose : Outcome::kKeepAlive;
  }

  // Reads the body of a bounded-body request into `out`, within the time and size limits. Returns the
  // outcome of the refusal sent when the body is too late, too large or malformed, or nothing.
  std::optional<Outcome> ReadWholeBody(BodyReader& body, std::string& out) {
    if (limits_.timeout.count() > 0) stream_.SetDeadline(std::chrono::steady_clock::now() + limits_.timeout);
    char chunk[16 * 1024];
    for (;;) {
      base::Result<std::size_t> count = body.Read(chunk);
      if (count && *count == 0) return std::nullopt;
      if (count) {
        out.append(chunk, *count);
        continue;
      }
      const beast::error_code& failure = body.Failure();
      if (failure == boost::asio::error::timed_out) return Refuse(408, "request body timed out");
      if (failure == bhttp::error::body_limit) return Refuse(413, "request body too large");
      if (failure == bhttp::error::partial_message || !IsHttpError(failure)) {
        logging::WithError(count.error()).Debug("HTTP request body broke off");
        return Outcome::kGone;
      }
      return Refuse(400, "malformed request body");
    }
  }

  // Answers with the server's refusal and closes the connection.
  Outcome Refuse(int status, std::string_view message) {
    logging::WithField("status", std::to_string(status))
        .With("peer", handoff_.peer)
        .Debug("Refusing HTTP request: {}", message);
    FormatRefusal(out_, status, message, limits_.error_body);
    answering_();
    if (!SendAll(stream_.Fd(), out_)) return Outcome::kGone;
    return Outcome::kClose;
  }

  // Answers a request whose header could not be read, if it could not be parsed.
  Outcome RejectRequest(const beast::error_code& ec) {
    if (!IsHttpError(ec) || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) {
      return Outcome::kGone;
    }
    logging::WithField("error", ec.message()).Debug("Rejecting malformed HTTP request");
    FormatErrorResponse(out_, ec == bhttp::error::header_limit ? 431 : 400);
    answering_();
    if (!SendAll(stream_.Fd(), out_)) return Outcome::kGone;
    return Outcome::kClose;
  }

  // Runs the handler; false when it threw, which is logged.
  bool CallHandler(ResponseWriter& response, Request& request) {
    std::string error;
    try {
      handler_.ServeHttp(response, request);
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
  std::string body_;           // the response body
  std::string out_;            // the response text
  RequestHandoff& handoff_;
  Handler& handler_;
  const BodyLimits& limits_;
  const std::function<void()>& answering_;
};

// True when the head's Transfer-Encoding is absent or exactly "chunked": any other coding, a list of
// codings or a repeated field would leave the body's end to guesswork, which lets a body pass for a
// second request.
bool AcceptableTransferEncoding(const RequestParser::value_type& message) {
  const auto fields = message.equal_range(bhttp::field::transfer_encoding);
  if (fields.first == fields.second) return true;
  return std::next(fields.first) == fields.second &&
         EqualsIgnoringCase(View(fields.first->value()), "chunked");
}

HeadParse Malformed(int status) {
  HeadParse parse;
  parse.state = HeadParse::State::kMalformed;
  parse.status = status;
  return parse;
}

}  // namespace

HeadParse ParseRequestHead(std::string_view received) {
  if (received.empty()) return {};
  RequestParser parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  beast::error_code ec;
  const std::size_t used = parser.put(boost::asio::const_buffer(received.data(), received.size()), ec);
  if (ec == bhttp::error::need_more) return {};
  if (ec) return Malformed(ec == bhttp::error::header_limit ? 431 : 400);
  if (!parser.is_header_done()) return {};
  const auto& message = parser.get();
  if (!AcceptableTransferEncoding(message)) return Malformed(501);

  HeadParse parse;
  parse.state = HeadParse::State::kComplete;
  RequestHead& head = parse.head;
  head.method = View(message.method_string());
  head.target = View(message.target());
  head.path = PathOf(head.target);
  for (const auto& field : message)
    head.header.Add(std::string(field.name_string()), std::string(field.value()));
  head.version = message.version();
  head.keep_alive = message.keep_alive();
  head.has_body = !parser.is_done();
  head.size = used;
  return parse;
}

Served ServeRequest(RequestHandoff& handoff, Handler& handler, const BodyLimits& limits,
                    const std::function<void()>& answering) {
  return Connection(handoff, handler, limits, answering).Serve();
}

}  // namespace platform::http
