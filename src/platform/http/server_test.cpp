#include "platform/http/server.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/channel.hpp"
#include "platform/base/line_reader.hpp"
#include "platform/logging/capture_sink.hpp"
#include "platform/logging/output.hpp"

namespace platform::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// How long a test waits for something that should happen at once; only a broken server hits it.
constexpr std::chrono::seconds kDeadline{10};

template <class T>
std::optional<T> ReceiveWithin(base::Channel<T>& channel) {
  if (!base::WaitAny(std::stop_token(), std::chrono::steady_clock::now() + kDeadline, channel)) {
    return std::nullopt;
  }
  return channel.TryReceive();
}

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> Header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

// A raw HTTP client on a real socket: sends exact bytes and parses what comes back. Its reads and writes
// give up after kDeadline, so that a server that hangs fails the test instead of blocking it.
class Client {
 public:
  // `address` as Server::Address gives it; `send_buffer` > 0 sets SO_SNDBUF before connecting.
  explicit Client(const std::string& address, int send_buffer = 0) {
    std::size_t colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)));
    sockaddr_storage peer{};
    socklen_t length = 0;
    if (host.starts_with('[')) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr);
      length = sizeof(sockaddr_in6);
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
      length = sizeof(sockaddr_in);
    }
    fd_ = ::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{std::chrono::seconds(kDeadline).count(), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (send_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&peer), length) == 0;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { ::close(fd_); }

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t count = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (count <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
  }

  // Exactly `size` bytes, or fewer when the connection ends first.
  std::string ReadExactly(std::size_t size) {
    while (pending_.size() < size && Fill()) {
    }
    std::string data = pending_.substr(0, size);
    pending_.erase(0, data.size());
    return data;
  }

  // The next response, its body delimited by Content-Length; status 0 when the connection ended before.
  Response ReadResponse() {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return {};
    }
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    Response response;
    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    if (!status_line.starts_with("HTTP/1.1 ")) return {};
    response.status = std::stoi(status_line.substr(9, 3));
    while (line_end != std::string::npos) {
      std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string line =
          head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      response.headers[name] = line.substr(colon + 2);
    }
    if (auto length = response.Header("content-length")) response.body = ReadExactly(std::stoul(*length));
    return response;
  }

  // True when the server has closed the connection (after anything still unread, which is dropped).
  bool ServerClosed() {
    while (Fill()) pending_.clear();
    return closed_;
  }

  // True when nothing has arrived so far (checked without waiting).
  bool NothingArrived() {
    char byte;
    return pending_.empty() && ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
  }

 private:
  // Reads what arrives next; false at the end of the connection or on a failure (closed_ tells which).
  bool Fill() {
    char buffer[16 * 1024];
    ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
    if (count > 0) {
      pending_.append(buffer, static_cast<std::size_t>(count));
      return true;
    }
    closed_ = count == 0 || errno == ECONNRESET;
    return false;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string pending_;
};

// The lines of a request body as a handler sees them, ending with "<end>" or "<error: ...>".
void ForwardLines(Request& request, base::Channel<std::string>& lines) {
  base::LineReader reader(request.Body());
  for (;;) {
    auto line = reader.Next();
    if (!line) {
      lines.Send("<error: " + line.error().Text() + ">");
      return;
    }
    if (!*line) {
      lines.Send("<end>");
      return;
    }
    lines.Send(std::string(**line));
  }
}

class ServerTest : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  // Starts a server with `handler` on a free loopback port and waits until it listens.
  void Start(HandlerFunc handler, const std::string& address = "127.0.0.1:0") {
    server_ = std::make_unique<Server>(address, MakeHandler(std::move(handler)));
    serving_ = std::async(std::launch::async, [this] { return server_->ListenAndServe(); });
    ASSERT_TRUE(server_->WaitUntilListening(kDeadline));
  }

  // Closes the server and returns what ListenAndServe returned.
  std::optional<base::Result<void>> Stop() {
    if (!server_) return std::nullopt;
    server_->Close();
    std::optional<base::Result<void>> result;
    if (serving_.wait_for(kDeadline) == std::future_status::ready) result = serving_.get();
    EXPECT_TRUE(result.has_value()) << "ListenAndServe did not return after Close";
    server_.reset();
    return result;
  }

  std::unique_ptr<Client> Connect(int send_buffer = 0) {
    auto client = std::make_unique<Client>(server_->Address(), send_buffer);
    EXPECT_TRUE(client->Connected());
    return client;
  }

  std::unique_ptr<Server> server_;
  std::future<base::Result<void>> serving_;
};

TEST_F(ServerTest, KeepsTheConnectionForRequestAfterRequest) {
  Start([](ResponseWriter& writer, Request& request) {
    std::string body;
    char buffer[64];
    for (;;) {
      auto count = request.Body().Read(buffer);
      if (!count || *count == 0) break;
      body.append(buffer, *count);
    }
    (void)writer.Write(
        fmt::format("{} {} {} [{}]", request.Method(), request.Path(), request.Target(), body));
  });
  auto client = Connect();

  ASSERT_TRUE(client->Send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
  Response first = client->ReadResponse();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "GET /first /first []");
  EXPECT_EQ(first.Header("connection"), std::nullopt);

  // Two more requests sent together: the second arrives in the same read as the first one's body.
  ASSERT_TRUE(client->Send(
      "POST /second?x=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
      "POST /third HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));
  Response second = client->ReadResponse();
  EXPECT_EQ(second.body, "POST /second /second?x=1 [hello]");
  Response third = client->ReadResponse();
  EXPECT_EQ(third.body, "POST /third /third [abc]");
}

TEST_F(ServerTest, ClosesTheConnectionWhenTheClientAsks) {
  Start([](ResponseWriter&, Request&) {});
  struct Case {
    std::string request;
    std::optional<std::string> connection;  // the response's Connection header
    bool closed;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "close", true},
      {"GET / HTTP/1.0\r\n\r\n", "close", true},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto client = Connect();
    ASSERT_TRUE(client->Send(c.request));
    Response response = client->ReadResponse();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("connection"), c.connection);
    if (c.closed) {
      EXPECT_TRUE(client->ServerClosed());
    }
  }
}

// A body is delivered while it arrives: the handler sees the first line before the client sends the
// second.
class StreamingBodyTest : public ServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StreamingBodyTest, HandlerReadsLinesWhileTheClientSends) {
  const bool chunked = GetParam();
  base::Channel<std::string> lines(16);
  Start([&](ResponseWriter& writer, Request& request) {
    ForwardLines(request, lines);
    writer.WriteHeader(204);
  });
  auto client = Connect();

  const std::string framing = chunked ? "Transfer-Encoding: chunked" : "Content-Length: 24";
  ASSERT_TRUE(client->Send("POST /stream HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n\r\n"));
  ASSERT_TRUE(client->Send(chunked ? "6\r\nfirst\n\r\n" : "first\n"));
  EXPECT_EQ(ReceiveWithin(lines), "first");
  ASSERT_TRUE(client->Send(chunked ? "10\r\nsecond line\r\nthi\r\n" : "second line\r\nthi"));
  EXPECT_EQ(ReceiveWithin(lines), "second line");
  ASSERT_TRUE(client->Send(chunked ? "2\r\nrd\r\n0\r\n\r\n" : "rd"));
  EXPECT_EQ(ReceiveWithin(lines), "third");
  EXPECT_EQ(ReceiveWithin(lines), "<end>");

  Response response = client->ReadResponse();
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.Header("content-length"), std::nullopt);
  EXPECT_EQ(response.Header("connection"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Framing, StreamingBodyTest, ::testing::Bool(), [](const auto& param_info) {
  return param_info.param ? "Chunked" : "ContentLength";
});

TEST_F(ServerTest, BodyReadFailsOnBrokenBodies) {
  base::Channel<std::string> lines(16);
  Start([&](ResponseWriter& writer, Request& request) {
    ForwardLines(request, lines);
    writer.WriteHeader(400);
  });
  struct Case {
    std::string request;
    bool client_closes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab\n\r\nzz\r\n",
       false,
       {"ab", "<error: bad chunk>"}},
      {"POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nab\ncd", true, {"ab", "<error: unexpected EOF>"}},
      // More than the line reader takes in before it gives up, so the body is left unread.
      {"POST / HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'x'),
       false,
       {"<error: line too long>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    auto client = Connect();
    ASSERT_TRUE(client->Send(c.request));
    if (c.client_closes) ::shutdown(client->Fd(), SHUT_WR);
    for (const std::string& line : c.lines) EXPECT_EQ(ReceiveWithin(lines), line);
    if (!c.client_closes) {
      Response response = client->ReadResponse();
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(response.Header("connection"), "close");
    }
    EXPECT_TRUE(client->ServerClosed());
  }
}

TEST_F(ServerTest, ContinueIsSentWhenTheHandlerStartsReading) {
  base::Channel<std::string> events(4);
  std::promise<void> read_now;
  std::shared_future<void> read_now_future = read_now.get_future().share();
  Start([&](ResponseWriter& writer, Request& request) {
    events.Send("called");
    read_now_future.wait();
    char buffer[16];
    auto count = request.Body().Read(buffer);
    (void)writer.Write(count ? std::string(buffer, *count) : count.error().Text());
  });
  auto client = Connect();
  ASSERT_TRUE(client->Send("PUT / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  ASSERT_EQ(ReceiveWithin(events), "called");
  EXPECT_TRUE(client->NothingArrived());

  read_now.set_value();
  EXPECT_EQ(client->ReadExactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client->Send("hello"));
  Response response = client->ReadResponse();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hello");
  EXPECT_EQ(response.Header("connection"), std::nullopt);
}

TEST_F(ServerTest, AnswerWithoutReadingTheBodyClosesTheConnection) {
  Start([](ResponseWriter& writer, Request&) { writer.WriteHeader(429); });
  for (const std::string request : {
           "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n",
           "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nline\n\r\n",
       }) {
    SCOPED_TRACE(request);
    auto client = Connect();
    ASSERT_TRUE(client->Send(request));
    Response response = client->ReadResponse();  // the first response: no "100 Continue" came before it
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(response.Header("connection"), "close");
    EXPECT_TRUE(client->ServerClosed());
  }
}

TEST_F(ServerTest, ResponsesGetLengthAndContentType) {
  struct Case {
    std::string path;
    int status;
    std::optional<std::string> content_type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/empty", 200, std::nullopt, ""},
      {"/xml", 200, "text/xml; charset=utf-8", "<?xml version=\"1.0\"?><a/>"},
      {"/text", 200, "text/plain; charset=utf-8", "hello"},
      {"/json", 503, "application/json", "{\"a\":1}"},
  };
  Start([&](ResponseWriter& writer, Request& request) {
    for (const Case& c : cases) {
      if (request.Path() != c.path) continue;
      if (c.path == "/json") {
        writer.Header().Set("Content-Type", "application/json");
        writer.WriteHeader(503);
        writer.Header().Set("X-Too-Late", "1");
      }
      if (!c.body.empty()) (void)writer.Write(c.body);
    }
  });
  auto client = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(client->Send("GET " + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    Response response = client->ReadResponse();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.Header("content-type"), c.content_type);
    EXPECT_EQ(response.Header("content-length"), std::to_string(c.body.size()));
    EXPECT_EQ(response.Header("x-too-late"), std::nullopt);
    EXPECT_EQ(response.body, c.body);
  }
}

TEST_F(ServerTest, RejectsMalformedRequestsAndClosesTheConnection) {
  int calls = 0;
  Start([&](ResponseWriter&, Request&) { ++calls; });
  struct Case {
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET / HTTP/1.1 extra\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(9 * 1024, 'a') + "\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    auto client = Connect();
    ASSERT_TRUE(client->Send(c.request));
    Response response = client->ReadResponse();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.Header("connection"), "close");
    EXPECT_TRUE(client->ServerClosed());
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(ServerTest, ServesTwoStreamsAtOnce) {
  base::Channel<std::string> lines(16);
  Start([&](ResponseWriter&, Request& request) {
    std::string name(request.Header().Get("X-Stream").value_or("?"));
    base::LineReader reader(request.Body());
    while (auto line = reader.Next()) {
      if (!*line) break;
      lines.Send(name + ":" + std::string(**line));
    }
  });
  auto a = Connect();
  auto b = Connect();
  ASSERT_TRUE(a->Send("POST / HTTP/1.1\r\nX-Stream: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\na1\n\r\n"));
  EXPECT_EQ(ReceiveWithin(lines), "a:a1");
  ASSERT_TRUE(b->Send("POST / HTTP/1.1\r\nX-Stream: b\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nb1\n\r\n"));
  EXPECT_EQ(ReceiveWithin(lines), "b:b1");
  ASSERT_TRUE(a->Send("3\r\na2\n\r\n0\r\n\r\n"));
  EXPECT_EQ(ReceiveWithin(lines), "a:a2");
  EXPECT_EQ(a->ReadResponse().status, 200);
  ASSERT_TRUE(b->Send("3\r\nb2\n\r\n0\r\n\r\n"));
  EXPECT_EQ(ReceiveWithin(lines), "b:b2");
  EXPECT_EQ(b->ReadResponse().status, 200);
}

TEST_F(ServerTest, CloseCutsOpenStreams) {
  base::Channel<std::string> lines(16);
  Start([&](ResponseWriter&, Request& request) { ForwardLines(request, lines); });
  auto client = Connect();
  ASSERT_TRUE(client->Send("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst\n\r\n"));
  ASSERT_EQ(ReceiveWithin(lines), "first");

  server_->Close();
  EXPECT_EQ(ReceiveWithin(lines), "<error: unexpected EOF>");
  EXPECT_TRUE(client->ServerClosed());
  std::optional<base::Result<void>> served = Stop();
  ASSERT_TRUE(served.has_value());
  EXPECT_TRUE(served->has_value()) << served->error().Text();
}

TEST_F(ServerTest, HandlerThatStopsReadingHoldsTheClientBack) {
  base::Channel<std::string> events(4);
  std::promise<void> resume;
  std::shared_future<void> resume_future = resume.get_future().share();
  Start([&](ResponseWriter& writer, Request& request) {
    base::LineReader reader(request.Body());
    std::size_t count = 0;
    while (auto line = reader.Next()) {
      if (!*line) break;
      if (++count == 1) {
        events.Send("first line");
        resume_future.wait();
      }
    }
    (void)writer.Write(std::to_string(count));
  });
  auto client = Connect(/*send_buffer=*/4096);
  ASSERT_TRUE(client->Send("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst\n\r\n"));
  ASSERT_EQ(ReceiveWithin(events), "first line");

  // Sends chunks of lines without blocking until the socket refuses more: the server stops reading
  // while its handler does not read, so the kernel's buffers fill up.
  std::string line(99, 'x');
  line += '\n';
  std::string lines_chunk;
  for (int i = 0; i < 100; ++i) lines_chunk += line;
  const std::string chunk = fmt::format("{:x}\r\n{}\r\n", lines_chunk.size(), lines_chunk);
  constexpr std::size_t kGiveUpAfter = 256 * 1024 * 1024;
  std::size_t sent_chunks = 0;
  std::string_view unsent;
  bool blocked = false;
  for (std::size_t total = 0; total < kGiveUpAfter && !blocked;) {
    unsent = chunk;
    while (!unsent.empty()) {
      ssize_t count = ::send(client->Fd(), unsent.data(), unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (count < 0) {
        ASSERT_EQ(errno, EAGAIN) << "send failed";
        blocked = true;
        break;
      }
      unsent.remove_prefix(static_cast<std::size_t>(count));
      total += static_cast<std::size_t>(count);
    }
    ++sent_chunks;
  }
  ASSERT_TRUE(blocked) << "the server read " << kGiveUpAfter << " bytes while its handler was blocked";

  resume.set_value();
  ASSERT_TRUE(client->Send(unsent));
  ASSERT_TRUE(client->Send("0\r\n\r\n"));
  Response response = client->ReadResponse();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, std::to_string(1 + sent_chunks * 100));
}

TEST_F(ServerTest, HandlerExceptionAnswers500AndServingGoesOn) {
  auto sink = std::make_shared<logging::CaptureSink>();
  logging::DetachOutputs();
  logging::AttachOutput({.level = logging::Level::kError, .sink = sink});
  Start([](ResponseWriter& writer, Request& request) {
    (void)writer.Write("partial");
    if (request.Path() == "/throw") throw std::runtime_error("handler broke");
  });

  auto client = Connect();
  ASSERT_TRUE(client->Send("GET /throw HTTP/1.1\r\n\r\n"));
  Response response = client->ReadResponse();
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.Header("connection"), "close");
  EXPECT_TRUE(client->ServerClosed());

  auto next = Connect();
  ASSERT_TRUE(next->Send("GET /fine HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(next->ReadResponse().body, "partial");
  logging::ResetLogger();

  std::vector<std::string> logged = sink->Lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("HTTP handler failed"));
  EXPECT_THAT(logged[0], HasSubstr("handler broke"));
  EXPECT_THAT(logged[0], HasSubstr("/throw"));
}

TEST_F(ServerTest, ListensOnTheAddressForms) {
  struct Case {
    std::string address;
    std::vector<std::string> bound_prefixes;  // any of them
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:0", {"127.0.0.1:"}},
      {"localhost:0", {"127.0.0.1:"}},
      {":0", {"[::]:", "0.0.0.0:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Start([](ResponseWriter& writer, Request&) { (void)writer.Write("ok"); }, c.address);
    const std::string bound = server_->Address();
    EXPECT_TRUE(std::any_of(c.bound_prefixes.begin(), c.bound_prefixes.end(), [&](const std::string& prefix) {
      return bound.starts_with(prefix);
    })) << bound;
    Client client("127.0.0.1" + bound.substr(bound.rfind(':')));
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.ReadResponse().body, "ok");
    Stop();
  }
}

TEST(ServerErrorsTest, ListenFailuresAreReturned) {
  Server first("127.0.0.1:0", MakeHandler([](ResponseWriter&, Request&) {}));
  auto serving = std::async(std::launch::async, [&] { return first.ListenAndServe(); });
  ASSERT_TRUE(first.WaitUntilListening(kDeadline));
  const std::string in_use = first.Address();

  struct Case {
    std::string address;
    std::string error;
  };
  const std::vector<Case> cases = {
      {in_use, "listen tcp " + in_use + ": bind: address already in use"},
      {"127.0.0.1", "listen tcp 127.0.0.1: missing port in address"},
      {"::1:80", "listen tcp ::1:80: too many colons in address"},
      {"127.0.0.1:99999", "listen tcp 127.0.0.1:99999: invalid port"},
      {"127.0.0.1:http", "listen tcp 127.0.0.1:http: invalid port"},
  };
  for (const Case& c : cases) {
    Server second(c.address, MakeHandler([](ResponseWriter&, Request&) {}));
    base::Result<void> result = second.ListenAndServe();
    ASSERT_FALSE(result.has_value()) << c.address;
    EXPECT_EQ(result.error().Text(), c.error);
    EXPECT_FALSE(second.WaitUntilListening(std::chrono::seconds(0)));
  }
  first.Close();
  EXPECT_TRUE(serving.get().has_value());
}

TEST(ServerErrorsTest, CloseBeforeServingEndsServingAtOnce) {
  Server server("127.0.0.1:0", MakeHandler([](ResponseWriter&, Request&) {}));
  server.Close();
  server.Close();
  EXPECT_TRUE(server.ListenAndServe().has_value());
  EXPECT_FALSE(server.WaitUntilListening(std::chrono::seconds(0)));
  EXPECT_EQ(server.Address(), "");
}

}  // namespace
}  // namespace platform::http
