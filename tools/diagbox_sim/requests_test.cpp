// The simulator's HTTP client against a raw loopback server that records the exact bytes it receives.
#include "diagbox_sim/requests.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <string>
#include <thread>

#include "platform/base/mutex.hpp"
#include "platform/base/unique_fd.hpp"
#include "testing/http_client.hpp"

namespace diagbox_sim {
namespace {

using qel::testing::kDeadline;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Accepts one connection, records what arrives and answers with `answer`: after the whole request, right
// after the request head, or never (then it reads until the client goes away).
class RawServer {
 public:
  enum class Mode { kAfterRequest, kAfterHead, kNever };

  // Binds to port 0 on loopback, so the kernel picks a free port. The socket listens before the
  // constructor returns, so a client may connect at once: until Serve accepts it, the connection
  // waits in the listen queue.
  RawServer(Mode mode, std::string answer)
      : mode_(mode), answer_(std::move(answer)), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_.Get(), 4);
    // The chosen port is known only after bind. It is read back before the thread starts and does
    // not change later, so Address needs no lock.
    socklen_t size = sizeof address;
    ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Blocks until Serve returns. Serve bounds its polls by kDeadline, so the join ends even if no
  // client connects.
  ~RawServer() { thread_.join(); }

  Target Address() const { return Target{"127.0.0.1", std::to_string(port_)}; }

  // Waits until the connection has ended; what arrived.
  std::string Received() EXCLUDES(mutex_) {
    platform::base::MutexLock lock(mutex_);
    // The result of the wait is not looked at: after kDeadline the bytes so far are returned, and
    // the comparison in the test shows what is missing.
    lock.WaitUntil(changed_, std::chrono::steady_clock::now() + kDeadline,
                   [this]() REQUIRES(mutex_) { return done_; });
    return received_;
  }

  // Waits until at least `size` bytes have arrived.
  bool WaitForBytes(std::size_t size) EXCLUDES(mutex_) {
    platform::base::MutexLock lock(mutex_);
    return lock.WaitUntil(changed_, std::chrono::steady_clock::now() + kDeadline,
                          [&]() REQUIRES(mutex_) { return received_.size() >= size; });
  }

 private:
  // Runs on thread_. Accepts one connection, then alternates between asking Complete whether to
  // answer and reading another piece, until it has answered, the client closes, a read fails or
  // kDeadline passes in silence. Each way out reaches Done, without which Received would wait out
  // its deadline.
  void Serve() EXCLUDES(mutex_) {
    pollfd pfd{listener_.Get(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) != 1) return Done();
    platform::base::UniqueFd connection(::accept(listener_.Get(), nullptr, nullptr));
    const int fd = connection.Get();
    bool answered = false;
    for (;;) {
      // Asked with mutex_ free, since Complete takes the lock itself; the lock further down is
      // dropped at the end of each round. MSG_NOSIGNAL makes a write to a closed connection an
      // error instead of a SIGPIPE that would end the test program.
      if (!answered && mode_ != Mode::kNever && Complete()) {
        ::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        answered = true;
        break;
      }
      char buffer[4096];
      pollfd conn{fd, POLLIN, 0};
      if (::poll(&conn, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) != 1) break;
      const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      platform::base::MutexLock lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(count));
      changed_.notify_all();
    }
    connection.Reset();  // closed before Done, so the client has seen the end once Received returns
    Done();
  }

  // Whether what arrived so far is all the server waits for before answering.
  bool Complete() EXCLUDES(mutex_) {
    platform::base::MutexLock lock(mutex_);
    const std::size_t head_end = received_.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    if (mode_ == Mode::kAfterHead) return true;
    // When the field is absent find gives npos, which is larger than head_end, so Content-Length
    // applies. For a chunked body the last chunk ends the request; the CRLF before its 0 ends the
    // previous chunk, or the head if the body is empty.
    if (received_.find("Transfer-Encoding: chunked") < head_end) return received_.ends_with("\r\n0\r\n\r\n");
    const std::size_t length_at = received_.find("Content-Length: ");
    // 16 is the length of "Content-Length: ", and stoul stops at the CR after the digits. With a
    // length of 14 the request is complete at head_end + 18 bytes: 4 for the CRLF pair that ends
    // the head and 14 for the body.
    const std::size_t length = std::stoul(received_.substr(length_at + 16));
    return received_.size() >= head_end + 4 + length;
  }

  void Done() EXCLUDES(mutex_) {
    platform::base::MutexLock lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }

  const Mode mode_;
  const std::string answer_;
  const platform::base::UniqueFd listener_;
  int port_ = 0;
  platform::base::Mutex mutex_;
  std::condition_variable changed_;
  std::string received_ GUARDED_BY(mutex_);
  bool done_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // last: joined before the listener closes
};

// gtest builds a new fixture for each test, so a Cut in one test does not reach another.
class RequestsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Cancellation> cancellation_ = *Cancellation::Create();
};

// The exact head expected from the client, field order included. `framing` brings its own CRLF;
// the one appended after it is the blank line that ends the head.
std::string Head(const Target& target, std::string_view path, std::string_view framing) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: " + target.Authority() +
         "\r\nUser-Agent: diagbox_sim\r\nContent-Type: text/plain\r\nConnection: close\r\n" +
         std::string(framing) + "\r\n";
}

TEST_F(RequestsTest, PostSendsContentLengthBodyAndReadsTheAnswer) {
  RawServer server(RawServer::Mode::kAfterRequest, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  auto answer = Post(server.Address(), "/counters/snapshot", "a,1,x\nb,2.5,y\n", *cancellation_, kDeadline);
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "abc");
  EXPECT_EQ(server.Received(),
            Head(server.Address(), "/counters/snapshot", "Content-Length: 14\r\n") + "a,1,x\nb,2.5,y\n");
}

// Chunk sizes are hexadecimal: the first line has 18 bytes, hence 12, and 300 letters with a line
// feed make 301, hence 12d. The test does not flush the second line; Finish has to send it before
// the last chunk.
TEST_F(RequestsTest, StreamSendsOneChunkPerFlushAndTheLastChunk) {
  RawServer server(RawServer::Mode::kAfterRequest, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  auto upload = StreamUpload::Open(server.Address(), "/variables/stream", *cancellation_, kDeadline);
  ASSERT_TRUE(upload) << upload.error().Text();
  upload->Buffer() += "a,1,1700000000000\n";
  ASSERT_TRUE(upload->Flush());
  ASSERT_TRUE(upload->Flush());  // nothing buffered: no empty chunk, which would end the body
  upload->Buffer() += std::string(300, 'x') + "\n";
  auto answer = upload->Finish();
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(server.Received(), Head(server.Address(), "/variables/stream", "Transfer-Encoding: chunked\r\n") +
                                   "12\r\na,1,1700000000000\n\r\n" + "12d\r\n" + std::string(300, 'x') +
                                   "\n\r\n" + "0\r\n\r\n");
}

TEST_F(RequestsTest, AnswerBeforeTheEndOfTheStreamIsNoticedAndRead) {
  RawServer server(RawServer::Mode::kAfterHead,
                   "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\n\r\n");
  auto upload = StreamUpload::Open(server.Address(), "/events/stream", *cancellation_, kDeadline);
  ASSERT_TRUE(upload);
  // The answer comes from another thread, so the test waits for a readable socket before it asks
  // AnswerArrived.
  EXPECT_EQ(cancellation_->WaitUntil(std::chrono::steady_clock::now() + kDeadline, {upload->Fd()}),
            Cancellation::Wake::kReadable);
  EXPECT_TRUE(upload->AnswerArrived());
  upload->Buffer() += "E1,1700000000000,,,,x,,1\n\n";
  auto answer = upload->Finish();  // the writes may fail; the answer that came counts
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->status, 429);
}

// Relies on nothing listening on the port that FreePort returned.
TEST_F(RequestsTest, RefusedConnectionIsAnError) {
  const Target target{"127.0.0.1", std::to_string(qel::testing::FreePort())};
  auto answer = Post(target, "/configuration", "x\n", *cancellation_, kDeadline);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Text(), "dial tcp " + target.Authority() + ": connection refused");
}

// The one-hour timeout cannot end the wait within kDeadline, so a ready future shows that Cut did.
TEST_F(RequestsTest, CutEndsAWaitForAnAnswerThatDoesNotCome) {
  RawServer server(RawServer::Mode::kNever, "");
  auto posting = std::async(std::launch::async, [&] {
    return Post(server.Address(), "/counters/snapshot", "a,1,x\n", *cancellation_, std::chrono::hours(1));
  });
  // Cut has to come after the whole request, head plus 6 body bytes, has arrived. An earlier one
  // could fall before the connection is made and give the "connection cut" error of the next test.
  ASSERT_TRUE(
      server.WaitForBytes(Head(server.Address(), "/counters/snapshot", "Content-Length: 6\r\n").size() + 6));
  cancellation_->Cut();
  ASSERT_EQ(posting.wait_for(kDeadline), std::future_status::ready);
  auto answer = posting.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Text(), "connection closed without an answer");
}

TEST_F(RequestsTest, NoConnectionIsMadeAfterACut) {
  const Target target{"127.0.0.1", std::to_string(qel::testing::FreePort())};
  cancellation_->Cut();
  auto answer = Post(target, "/configuration", "x\n", *cancellation_, kDeadline);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Text(), "dial tcp " + target.Authority() + ": connection cut");
}

// Passes whichever comes first, the wait on the other thread or RequestStop, because a stop lasts:
// the second wait returns kStopped although its deadline is an hour away.
TEST(CancellationTest, StopEndsAWaitAndLaterWaitsAtOnce) {
  auto cancellation = *Cancellation::Create();
  auto waiting = std::async(std::launch::async, [&] {
    return cancellation->WaitUntil(std::chrono::steady_clock::now() + std::chrono::hours(1));
  });
  cancellation->RequestStop();
  ASSERT_EQ(waiting.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(waiting.get(), Cancellation::Wake::kStopped);
  EXPECT_EQ(cancellation->WaitUntil(std::chrono::steady_clock::now() + std::chrono::hours(1)),
            Cancellation::Wake::kStopped);
  EXPECT_TRUE(cancellation->StopRequested());
}

// A scheme and a trailing slash are dropped. The brackets of an IPv6 address are not part of the
// host; Authority puts them back.
TEST(TargetTest, ParsesTheWrittenForms) {
  struct Case {
    std::string text;
    std::string host;
    std::string port;
  };
  for (const Case& test :
       {Case{"127.0.0.1:8080", "127.0.0.1", "8080"}, Case{"localhost:80", "localhost", "80"},
        Case{"http://10.0.0.2:8080/", "10.0.0.2", "8080"}, Case{"[::1]:8080", "::1", "8080"}}) {
    auto target = ParseTarget(test.text);
    ASSERT_TRUE(target) << test.text << ": " << target.error().Text();
    EXPECT_EQ(target->host, test.host);
    EXPECT_EQ(target->port, test.port);
  }
  EXPECT_EQ(ParseTarget("[::1]:8080")->Authority(), "[::1]:8080");
  // In turn: no port, no host, empty port, port above 65535, a letter in the port, an IPv6 address
  // without brackets, no colon after the bracket.
  for (std::string_view bad :
       {"127.0.0.1", ":8080", "host:", "host:99999", "host:8o", "::1:8080", "[::1]8080"}) {
    auto target = ParseTarget(bad);
    ASSERT_FALSE(target) << bad;
    EXPECT_THAT(target.error().Text(), StartsWith("invalid target \"" + std::string(bad) + "\": "));
  }
}

}  // namespace
}  // namespace diagbox_sim
