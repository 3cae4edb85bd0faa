// The server's defences against clients that misbehave: keep-alive probes, the cap on requests served at
// once, time-outs on request heads and bounded bodies, body size limits, strict framing and the client
// filter, each over real loopback connections.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/channel.hpp"
#include "platform/base/error.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/http/server.hpp"
#include "platform/http/socket_options.hpp"
#include "testing/http_server_support.hpp"

namespace platform::http {
namespace {

using namespace test_support;  // NOLINT(google-build-using-namespace): the fixture and client
using namespace std::chrono_literals;

// Doubled braces are fmt's escape for literal ones, so the message "too many connections" becomes
// {"error":"[ERROR] too many connections"}.
std::string TestErrorBody(std::string_view message) {
  return fmt::format(R"({{"error":"[ERROR] {}"}})", message);
}

// Takes the options by value and overwrites error_body and health_paths in the copy, so a test
// starts from the result and sets its limits on top.
ServerOptions WithErrorBody(ServerOptions options) {
  options.error_body = TestErrorBody;
  options.health_paths = {"/livez"};
  return options;
}

// The whole body as the handler reads it, or "<error: ...>".
std::string ReadBody(Request& request) {
  std::string body;
  char buffer[4096];
  for (;;) {
    // A read may return any part of the body, up to the 4096 bytes of the buffer, so only a count
    // of zero ends the loop.
    auto count = request.Body().Read(buffer);
    // The error text replaces what was collected so far, so a body cut short cannot pass for a
    // whole one in a comparison.
    if (!count) return "<error: " + count.error().Text() + ">";
    if (*count == 0) return body;
    body.append(buffer, *count);
  }
}

// The server's end of the client's connection, found among this process's descriptors by its peer.
int ServerSideOf(const Client& client) {
  // The client's own address is what the server's end reports as its peer, so this is the value to
  // search for.
  sockaddr_storage local{};
  socklen_t local_length = sizeof local;
  ::getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&local), &local_length);
  // The search can work because the server runs inside the test process and its sockets share the
  // descriptor table.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // getpeername fails on closed numbers, plain files and the listening socket, which skips them
    // without a separate check.
    if (fd == client.Fd() || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    // The lengths are compared first, so memcmp looks only at bytes that both calls filled in.
    if (length == local_length && std::memcmp(&peer, &local, length) == 0) return fd;
  }
  return -1;
}

int IntOption(int fd, int level, int name) {
  // Stays -1 when getsockopt fails, which none of the expected values equals, so a bad lookup
  // fails the test.
  int value = -1;
  socklen_t length = sizeof value;
  ::getsockopt(fd, level, name, &value, &length);
  return value;
}

TEST_F(ServerTest, AcceptedConnectionsGetKeepAliveProbes) {
  Start([](ResponseWriter&, Request&) {});
  auto client = Connect();
  ASSERT_TRUE(client->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The answer proves that the server has accepted the connection; before that, its descriptor
  // might not exist yet and the lookup would find nothing.
  ASSERT_EQ(client->ReadResponse().status, 200);
  const int fd = ServerSideOf(*client);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  // With these values a vanished peer is given up after about 30 + 3 * 10 = 60 seconds of silence.
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
}

TEST_F(ServerTest, TransferCodingsOtherThanChunkedAreRefusedAndNothingIsSmuggled) {
  base::Channel<std::string> paths(16);
  // The handler reports every path it is called for, so that the end of the test can tell that it
  // never ran.
  Start([&](ResponseWriter&, Request& request) { paths.Send(std::string(request.Path())); });
  struct Case {
    std::string fields;
    int status;
  };
  // A coding other than chunked gives 501, even beside a valid chunked or a Content-Length; only
  // chunked given twice counts as a malformed request, 400.
  const std::vector<Case> cases = {
      {"Transfer-Encoding: xchunked\r\n", 501},
      {"Transfer-Encoding: chunked, identity\r\n", 501},
      {"Transfer-Encoding: identity\r\n", 501},
      {"Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", 501},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
      {"Transfer-Encoding: identity\r\nContent-Length: 5\r\n", 501},
  };
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    auto client = Connect();
    // The second request stands where the body of the first would begin. A server that ignored the
    // coding and assumed an empty body would take it for the next request on the connection.
    ASSERT_TRUE(client->Send("POST /posted HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n" + smuggled));
    Response response = client->ReadResponse();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.Header("connection"), "close");
    EXPECT_TRUE(client->ServerClosed());
  }
  // Checked after all connections have closed, so neither /posted nor /smuggled reached the
  // handler in any case.
  EXPECT_EQ(paths.TryReceive(), std::nullopt);
}

TEST_F(ServerTest, RequestHeadsMustArriveInTime) {
  ServerOptions options = WithErrorBody({});
  // Short, so that the test can wait for the time-out itself; it must still leave a prompt client
  // time to send its head.
  options.header_timeout = 200ms;
  Start([](ResponseWriter&, Request&) {}, "127.0.0.1:0", options);

  // A head that stops halfway, and a connection that never sends one.
  for (const std::string sent : {"GET / HTTP/1.1\r\nHost:", ""}) {
    SCOPED_TRACE(sent);
    auto client = Connect();
    ASSERT_TRUE(client->Send(sent));
    Response response = client->ReadResponse();
    EXPECT_EQ(response.status, 408);
    EXPECT_EQ(response.body, R"({"error":"[ERROR] request head timed out"})");
    EXPECT_EQ(response.Header("connection"), "close");
    EXPECT_TRUE(client->ServerClosed());
  }

  // A connection idle after a response closes without an answer.
  auto client = Connect();
  ASSERT_TRUE(client->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(client->ReadResponse().status, 200);
  // No second request is sent, so the header time-out runs again from the end of the response.
  // Status 0 stands for a connection that ended without an answer, unlike the 408 above.
  EXPECT_EQ(client->ReadResponse().status, 0);
  EXPECT_TRUE(client->ServerClosed());
}

TEST_F(ServerTest, BeyondTheCapRequestsAreRefusedWhileHealthIsAnswered) {
  base::Channel<std::string> lines(16);
  ServerOptions options = WithErrorBody({});
  options.max_connections = 2;
  Start(
      [&](ResponseWriter& writer, Request& request) {
        if (request.Path() == "/livez") {
          (void)writer.Write("alive");  // a lost answer fails the client's check
          return;
        }
        // Paths other than these two return at once, which gives an empty 200; the probing
        // requests to /other below rely on it.
        if (request.Path() == "/stream") ForwardLines(request, lines);
      },
      "127.0.0.1:0", options);

  // Two streams take both places.
  std::vector<std::unique_ptr<Client>> streams;
  // The streams leave their chunked bodies open, so their handlers stay blocked in the read and
  // keep both places of the cap of 2.
  for (int i = 0; i < 2; ++i) {
    streams.push_back(Connect());
    ASSERT_TRUE(
        streams.back()->Send("POST /stream HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nup\n\r\n"));
    // Receiving the line proves that this handler is running. Without the wait, the request meant
    // to be refused could arrive before the places are taken.
    ASSERT_EQ(ReceiveWithin(lines), "up");
  }
  auto refused = Connect();
  // The body is sent along with the head, so the refusal must reach the client although no handler
  // reads those 4 bytes.
  ASSERT_TRUE(refused->Send("POST /snapshot HTTP/1.1\r\nContent-Length: 4\r\n\r\nab\n\n"));
  Response response = refused->ReadResponse();
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.Header("content-type"), "application/json");
  EXPECT_EQ(response.body, R"({"error":"[ERROR] too many connections"})");
  EXPECT_EQ(response.Header("connection"), "close");
  EXPECT_TRUE(refused->ServerClosed());

  // Health requests are answered meanwhile, several on one connection.
  auto health = Connect();
  // The second answer shows that the connection stays open after the first, although the cap is
  // still reached.
  ASSERT_TRUE(health->Send("GET /livez HTTP/1.1\r\n\r\nGET /livez HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(health->ReadResponse().body, "alive");
  EXPECT_EQ(health->ReadResponse().body, "alive");

  // A stream that ends frees its place.
  ASSERT_TRUE(streams[0]->Send("0\r\n\r\n"));
  // The zero-length chunk ends the body, so the handler returns and its response can go out.
  EXPECT_EQ(ReceiveWithin(lines), "<end>");
  EXPECT_EQ(streams[0]->ReadResponse().status, 200);
  // The client may see the response before the server has given the place back, so a refusal is
  // not yet a failure. Each attempt takes a new connection, because a refused one is closed, and
  // kDeadline bounds the loop.
  bool served = false;
  for (auto deadline = std::chrono::steady_clock::now() + kDeadline;
       !served && std::chrono::steady_clock::now() < deadline;) {
    auto client = Connect();
    ASSERT_TRUE(client->Send("GET /other HTTP/1.1\r\n\r\n"));
    served = client->ReadResponse().status == 200;
  }
  EXPECT_TRUE(served);
  Stop();  // before `lines` goes: the open stream's handler still writes to it
}

TEST_F(ServerTest, ConnectionsBetweenRequestsTakeNoPlace) {
  ServerOptions options;
  // With a cap of 1, an idle connection that counted would make the second client get 503.
  options.max_connections = 1;
  Start([](ResponseWriter&, Request&) {}, "127.0.0.1:0", options);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) {
    // The clients are kept in the vector so that all four connections stay open at the same time.
    clients.push_back(Connect());
    ASSERT_TRUE(clients.back()->Send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(clients.back()->ReadResponse().status, 200);
  }
  // The oldest connection was neither closed nor refused while the others were served.
  ASSERT_TRUE(clients.front()->Send("GET /again HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(clients.front()->ReadResponse().status, 200);
}

TEST_F(ServerTest, BoundedBodiesReachTheHandlerOnlyWhole) {
  base::Channel<std::string> bodies(16);
  ServerOptions options = WithErrorBody({});
  // Only this path has its body read before the handler runs; the limits below do not touch
  // /stream.
  options.bounded_body_paths = {"/snapshot"};
  options.max_body_bytes = 64;
  options.body_timeout = 300ms;
  // The path is sent along with the body, so one channel can tell a bounded request from a
  // streamed one.
  Start([&](ResponseWriter&,
            Request& request) { bodies.Send(std::string(request.Path()) + " " + ReadBody(request)); },
        "127.0.0.1:0", options);

  struct Case {
    std::string name;
    std::string request;
    bool client_closes;
    int status;  // 0: no answer
    std::string error;
    bool continue_sent = false;
  };
  const std::string head = "POST /snapshot HTTP/1.1\r\nHost: x\r\n";
  // The limit is 64 bytes, so a length of 65 is the smallest that must fail, and it fails on the
  // head alone. The chunk sizes are hexadecimal: 28 is 40 bytes, so the first chunk fits and the
  // second brings the total to 80.
  const std::vector<Case> cases = {
      {"length above the limit", head + "Content-Length: 65\r\n\r\n", false, 413, "request body too large"},
      {"length above the limit, 100-continue", head + "Expect: 100-continue\r\nContent-Length: 65\r\n\r\n",
       false, 413, "request body too large"},
      {"chunks passing the limit",
       head + "Transfer-Encoding: chunked\r\n\r\n28\r\n" + std::string(40, 'a') + "\r\n28\r\n" +
           std::string(40, 'b') + "\r\n0\r\n\r\n",
       false, 413, "request body too large"},
      {"malformed chunk size", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nab\n\r\nzz\r\n", false, 400,
       "malformed request body"},
      {"body ends early", head + "Content-Length: 60\r\n\r\n" + std::string(28, 'c'), true, 0, ""},
      {"chunks end early", head + "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n", true, 0, ""},
      {"body too slow", head + "Content-Length: 10\r\n\r\nabc", false, 408, "request body timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    ASSERT_TRUE(client->Send(c.request));
    // Closes only the sending side: the server sees the body end early, while the client could
    // still receive an answer if one came.
    if (c.client_closes) ::shutdown(client->Fd(), SHUT_WR);
    Response response = client->ReadResponse();
    EXPECT_EQ(response.status, c.status);
    // The cases with status 0 have no response, so there is no body or header to compare.
    if (c.status != 0) {
      EXPECT_EQ(response.body, TestErrorBody(c.error));
      EXPECT_EQ(response.Header("connection"), "close");
    }
    EXPECT_TRUE(client->ServerClosed());
  }
  // Every connection has closed by now, so a handler given a partial or refused body would have
  // left an entry here.
  EXPECT_EQ(bodies.TryReceive(), std::nullopt);

  // A whole body within the limits, in pieces and with 100-continue, and then a stream path without them.
  auto client = Connect();
  ASSERT_TRUE(client->Send(head + "Expect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // The status line has 21 characters and the two line ends add 4, which makes 25. Reading exactly
  // that many leaves the final response for ReadResponse.
  EXPECT_EQ(client->ReadExactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client->Send("3\r\nab\n\r\n"));
  // The chunk size 3d is 61 in decimal; with the 3 bytes sent before, the body is exactly 64
  // bytes, the largest that is accepted.
  ASSERT_TRUE(client->Send("3d\r\n" + std::string(64 - 3, 'd') + "\r\n0\r\n\r\n"));
  EXPECT_EQ(client->ReadResponse().status, 200);
  EXPECT_EQ(ReceiveWithin(bodies), "/snapshot ab\n" + std::string(61, 'd'));
  // Goes out on the same connection: 100 bytes exceed the limit of 64, but this path is not a
  // bounded one.
  ASSERT_TRUE(client->Send("POST /stream HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'e')));
  EXPECT_EQ(client->ReadResponse().status, 200);
  EXPECT_EQ(ReceiveWithin(bodies), "/stream " + std::string(100, 'e'));
}

TEST_F(ServerTest, StreamsAreNeverTimedOut) {
  base::Channel<std::string> lines(16);
  ServerOptions options = WithErrorBody({});
  options.header_timeout = 100ms;
  options.body_timeout = 100ms;
  // The body time-out is in force for this path, so the test shows that it spares others, not that
  // it is switched off.
  options.bounded_body_paths = {"/snapshot"};
  Start([&](ResponseWriter&, Request& request) { ForwardLines(request, lines); }, "127.0.0.1:0", options);
  auto client = Connect();
  ASSERT_TRUE(client->Send("POST /stream HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst\n\r\n"));
  // The handler has read the first line, so the silence that follows falls in the middle of a
  // body.
  EXPECT_EQ(ReceiveWithin(lines), "first");
  // Silent for several times both time-outs.
  EXPECT_EQ(ReceiveWithin(lines, 600ms), std::nullopt);
  // The chunk of 7 bytes is "second" with its newline, and the zero-length chunk ends the body, so
  // the handler sees a normal end after the pause.
  ASSERT_TRUE(client->Send("7\r\nsecond\n\r\n0\r\n\r\n"));
  EXPECT_EQ(ReceiveWithin(lines), "second");
  EXPECT_EQ(ReceiveWithin(lines), "<end>");
  EXPECT_EQ(client->ReadResponse().status, 200);
}

TEST_F(ServerTest, ClientsNotAllowedGet403ButHealth) {
  base::Channel<std::string> paths(16);
  ServerOptions options = WithErrorBody({});
  options.allowed_clients = *ClientFilter::Parse({"10.9.9.9", "::2"});
  Start([&](ResponseWriter&, Request& request) { paths.Send(std::string(request.Path())); }, "127.0.0.1:0",
        options);
  auto client = Connect();
  ASSERT_TRUE(
      client->Send("GET /livez HTTP/1.1\r\n\r\nPOST /snapshot HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"));
  // Both requests were sent together: the health answer must leave the connection open, and only
  // the refusal after it closes it.
  EXPECT_EQ(client->ReadResponse().status, 200);
  Response refused = client->ReadResponse();
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"error":"[ERROR] client not allowed"})");
  EXPECT_TRUE(client->ServerClosed());
  EXPECT_EQ(ReceiveWithin(paths), "/livez");
  // The channel held /livez and nothing more, so the refused request never got as far as the
  // handler.
  EXPECT_EQ(paths.TryReceive(), std::nullopt);
}

// Restores the descriptor limit of the process when the test ends.
class ScopedDescriptorLimit {
 public:
  // Changes only the soft limit. The hard limit keeps its value, so the destructor can raise the
  // soft one again without privileges.
  explicit ScopedDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Returns the highest number, not a count, because RLIMIT_NOFILE bounds the numbers themselves.
// The directory being listed is open too, so its own descriptor may be the one returned.
int HighestOpenDescriptor() {
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  return highest;
}

// Out of descriptors, the connection that has waited longest gives way to a new one, so that health
// checks are still answered.
TEST_F(ServerTest, WithoutDescriptorsTheLongestWaitingConnectionGivesWay) {
  // A lost answer fails the client's check.
  Start([](ResponseWriter& writer, Request&) { (void)writer.Write("alive"); }, "127.0.0.1:0",
        WithErrorBody({}));
  // The test's clients and the server share the limit.
  const ScopedDescriptorLimit limit(static_cast<rlim_t>(HighestOpenDescriptor() + 16));
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(Connect());
    ASSERT_TRUE(waiting.back()->Send("GET /livez HTTP/1.1\r\n\r\n"));
    // Waiting for each answer makes sure that the server has accepted the connection before the
    // descriptors run out, and fixes the order: the front one has been idle longest.
    ASSERT_EQ(waiting.back()->ReadResponse().body, "alive");
  }
  // Every descriptor left is taken; one is given back for the next client's socket only.
  std::vector<base::UniqueFd> spare;
  while (true) {
    base::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // open fails once the limit is reached, and the empty handle ends the loop.
    if (!fd) break;
    spare.push_back(std::move(fd));
  }
  // pop_back on an empty vector is undefined, so the test stops here if nothing could be taken.
  ASSERT_FALSE(spare.empty());
  spare.pop_back();

  // The new socket uses up the descriptor just given back, which leaves the server none to accept
  // the connection with until it closes one of its own.
  auto client = std::make_unique<Client>(server_->Address());
  ASSERT_TRUE(client->Connected());
  ASSERT_TRUE(client->Send("GET /livez HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client->ReadResponse().body, "alive");
  // The front connection was given up, and its descriptor let the new one be accepted.
  EXPECT_TRUE(waiting.front()->ServerClosed());
}

}  // namespace
}  // namespace platform::http
