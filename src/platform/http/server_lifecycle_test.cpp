// The server's life: concurrent connections, Close cutting streams, back-pressure on the client, handler
// exceptions, listen addresses and listen failures.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/channel.hpp"
#include "platform/base/line_reader.hpp"
#include "platform/http/server.hpp"
#include "platform/logging/output.hpp"
#include "testing/capture_sink.hpp"
#include "testing/http_server_support.hpp"

namespace platform::http {
namespace {

using namespace test_support;  // NOLINT(google-build-using-namespace): the fixture and client
using ::testing::HasSubstr;

// Interleaves two chunked requests: b's line arrives while a's handler is still waiting for more
// of its body, which works only if neither request holds up the other.
TEST_F(ServerTest, ServesTwoStreamsAtOnce) {
  base::Channel<std::string> lines(16);
  Start([&](ResponseWriter&, Request& request) {
    std::string name(request.Header().Get("X-Stream").value_or("?"));
    base::LineReader reader(request.Body());
    while (auto line = reader.Next()) {
      // An empty inner value is the end of the body, while a failed read ends the loop itself.
      if (!*line) break;
      lines.Send(name + ":" + std::string(**line));
    }
  });
  auto a = Connect();
  auto b = Connect();
  // The chunk size 3 counts "a1" and its newline. No closing chunk follows, so the request stays
  // open.
  ASSERT_TRUE(a->Send("POST / HTTP/1.1\r\nX-Stream: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\na1\n\r\n"));
  EXPECT_EQ(ReceiveWithin(lines), "a:a1");
  ASSERT_TRUE(b->Send("POST / HTTP/1.1\r\nX-Stream: b\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nb1\n\r\n"));
  EXPECT_EQ(ReceiveWithin(lines), "b:b1");
  // The zero-size chunk ends the body; the handler then returns without having written anything,
  // which is answered with 200.
  ASSERT_TRUE(a->Send("3\r\na2\n\r\n0\r\n\r\n"));
  EXPECT_EQ(ReceiveWithin(lines), "a:a2");
  EXPECT_EQ(a->ReadResponse().status, 200);
  ASSERT_TRUE(b->Send("3\r\nb2\n\r\n0\r\n\r\n"));
  EXPECT_EQ(ReceiveWithin(lines), "b:b2");
  EXPECT_EQ(b->ReadResponse().status, 200);
}

// Closes the server in the middle of a request body and checks what the handler, the client and
// the serving thread each see.
TEST_F(ServerTest, CloseCutsOpenStreams) {
  base::Channel<std::string> lines(16);
  Start([&](ResponseWriter&, Request& request) { ForwardLines(request, lines); });
  auto client = Connect();
  ASSERT_TRUE(client->Send("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst\n\r\n"));
  // Waiting for the line proves that the handler is already reading the body when Close is called.
  ASSERT_EQ(ReceiveWithin(lines), "first");

  server_->Close();
  // The body never got its closing chunk, so the cut reaches the handler as an error and not as a
  // normal end.
  EXPECT_EQ(ReceiveWithin(lines), "<error: unexpected EOF>");
  EXPECT_TRUE(client->ServerClosed());
  std::optional<base::Result<void>> served = Stop();
  ASSERT_TRUE(served.has_value());
  // Being closed is a normal end of serving, so the result holds no error.
  EXPECT_TRUE(served->has_value()) << served->error().Text();
}

// Blocks the handler after its first line, sends until the socket takes no more, then releases the
// handler and checks by the line count that nothing was lost or doubled.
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
        resume_future.wait_for(kDeadline);  // bounded, so that a failed test still ends
      }
    }
    (void)writer.Write(std::to_string(count));  // a lost answer fails the client's check
  });
  // A small send buffer leaves less room on the client's side to fill before sending blocks.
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
  // An upper bound, so that a server that kept reading would fail the test and not keep it sending
  // forever.
  constexpr std::size_t kGiveUpAfter = 256 * 1024 * 1024;
  std::size_t sent_chunks = 0;
  std::string_view unsent;
  bool blocked = false;
  for (std::size_t total = 0; total < kGiveUpAfter && !blocked;) {
    unsent = chunk;
    // A send may take only part of a chunk; `unsent` keeps the rest, so the chunk coding stays
    // intact.
    while (!unsent.empty()) {
      // MSG_DONTWAIT makes a full buffer return EAGAIN where the call would otherwise block, and
      // MSG_NOSIGNAL turns a broken connection into an error in place of SIGPIPE.
      ssize_t count = ::send(client->Fd(), unsent.data(), unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (count < 0) {
        ASSERT_EQ(errno, EAGAIN) << "send failed";
        blocked = true;
        // Leaves only the inner loop, so the chunk that was cut short is still counted below. Its
        // remainder is sent after the handler resumes.
        break;
      }
      unsent.remove_prefix(static_cast<std::size_t>(count));
      total += static_cast<std::size_t>(count);
    }
    ++sent_chunks;
  }
  ASSERT_TRUE(blocked) << "the server read " << kGiveUpAfter << " bytes while its handler was blocked";

  // The handler must be released before the blocking sends, which need it to read and make room.
  resume.set_value();
  ASSERT_TRUE(client->Send(unsent));
  ASSERT_TRUE(client->Send("0\r\n\r\n"));
  Response response = client->ReadResponse();
  EXPECT_EQ(response.status, 200);
  // One first line plus 100 for each chunk: 50 chunks would give "5001".
  EXPECT_EQ(response.body, std::to_string(1 + sent_chunks * 100));
}

// The handler writes before it may throw, which shows that buffered text is dropped on failure and
// that the server goes on serving.
TEST_F(ServerTest, HandlerExceptionAnswers500AndServingGoesOn) {
  auto sink = std::make_shared<logging::CaptureSink>();
  logging::DetachOutputs();
  // With the other outputs detached and the level at error, the sink holds just the error lines
  // that are counted below.
  logging::AttachOutput({.level = logging::Level::kError, .sink = sink});
  Start([](ResponseWriter& writer, Request& request) {
    (void)writer.Write("partial");  // buffered until the handler returns; the test checks what arrives
    if (request.Path() == "/throw") throw std::runtime_error("handler broke");
  });

  auto client = Connect();
  ASSERT_TRUE(client->Send("GET /throw HTTP/1.1\r\n\r\n"));
  Response response = client->ReadResponse();
  EXPECT_EQ(response.status, 500);
  // "partial" was still in the buffer when the handler threw, so none of it was sent.
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.Header("connection"), "close");
  EXPECT_TRUE(client->ServerClosed());

  // The first connection was closed with the 500, so the second request needs a new one.
  auto next = Connect();
  ASSERT_TRUE(next->Send("GET /fine HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(next->ReadResponse().body, "partial");
  logging::ResetLogger();

  std::vector<std::string> logged = sink->Lines();
  // The single line belongs to /throw; /fine must not log an error.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("HTTP handler failed"));
  EXPECT_THAT(logged[0], HasSubstr("handler broke"));
  EXPECT_THAT(logged[0], HasSubstr("/throw"));
}

// Port 0 lets the system choose, so the test reads the bound address back and connects to the port
// found there.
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
    // Searches from the end because an IPv6 address has colons of its own: "[::]:43123" yields
    // ":43123". Connecting over IPv4 also checks that the empty host accepts IPv4 clients.
    Client client("127.0.0.1" + bound.substr(bound.rfind(':')));
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.ReadResponse().body, "ok");
    // Ends this server before the next round starts another through the same fixture.
    Stop();
  }
}

// Keeps one server listening so that its port is taken, then checks the exact error text for that
// address and for malformed ones.
TEST(ServerErrorsTest, ListenFailuresAreReturned) {
  Server first("127.0.0.1:0", MakeHandler([](ResponseWriter&, Request&) {}));
  auto serving = std::async(std::launch::async, [&] { return first.ListenAndServe(); });
  // Address is empty until the server listens, so it must not be read earlier.
  ASSERT_TRUE(first.WaitUntilListening(kDeadline));
  const std::string in_use = first.Address();

  struct Case {
    std::string address;
    std::string error;
  };
  // An IPv6 host needs brackets before its port, 99999 is above the highest port 65535, and
  // service names are not accepted as ports.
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
    // A failed listen ends the server's state, so this returns false at once, without a wait.
    EXPECT_FALSE(second.WaitUntilListening(std::chrono::seconds(0)));
  }
  // Close has to come first, as get() blocks until ListenAndServe returns.
  first.Close();
  EXPECT_TRUE(serving.get().has_value());
}

// Closing twice must do no harm, and a later ListenAndServe returns success before it binds, which
// is why the address stays empty.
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
