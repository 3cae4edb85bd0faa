/*
 * Checks how HttpClient reports the outcome of an exchange and how it treats its connections, plus
 * the path cleaning of JoinPath. Tests that need only status codes and parsed requests go to the
 * fake gateway; those that depend on exact bytes or on the moment a connection closes hand scripts
 * to a ScriptedServer and compare its counters and recorded requests with the client's result.
 * That server runs on its own thread, so tests read its changing state through accessors that take
 * its mutex. Histograms come from a registry that is created afresh for each fixture test and
 * shared with the client.
 */
#include "platform/vx/client/http_client.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/mutex.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "testing/fake_gateway.hpp"

namespace platform::vx::client {
namespace {

using namespace std::chrono_literals;

// Complete without a body, so the connection can carry another request right after it.
constexpr std::string_view kNoContent = "HTTP/1.1 204 No Content\r\n\r\n";

// A loopback server that answers with scripted bytes where the fake gateway cannot: the n-th connection
// it accepts reads requests and answers them with the steps of the n-th script in turn; after the last
// step it holds the connection until the client closes it. Connections are served one after another on
// the server's own thread, which the destructor stops and joins.
class ScriptedServer {
 public:
  struct Step {
    std::string response;  // kCloseUnanswered, kHoldUnanswered or the bytes to write
    // Ends the script after this step: later steps are not reached and Run closes the connection.
    bool close_after = false;
  };
  using Script = std::vector<Step>;
  static constexpr std::string_view kCloseUnanswered = "<close>";  // reads the request, then closes
  static constexpr std::string_view kHoldUnanswered = "<hold>";    // reads the request, never answers

  // Binds to port 0, so the kernel picks a free port, and getsockname then tells which one. The
  // socket listens before the thread starts, so a client may connect as soon as the constructor
  // returns, even if Run has not reached accept4 yet.
  explicit ScriptedServer(std::vector<Script> scripts) {
    listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_.Get(), 8), 0);
    ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last because Run uses listener_ at once. port_ is final by now, which lets Port()
    // read it without the mutex.
    thread_ = std::thread([this, scripts = std::move(scripts)] { Run(scripts); });
  }
  // The thread holds a pointer to this object, so the object must stay where it is.
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  // Wakes the thread from whichever call it blocks in before joining it: shutting down current_
  // ends a recv or send in Serve, shutting down the listener ends accept4. Without that the join
  // could wait forever on a connection the client keeps open.
  ~ScriptedServer() {
    {
      base::MutexLock lock(mutex_);
      stopping_ = true;
      // Needs the mutex because Run closes the descriptor and resets current_ under it too;
      // otherwise the number could already belong to another file.
      if (current_ >= 0) ::shutdown(current_, SHUT_RDWR);
    }
    ::shutdown(listener_.Get(), SHUT_RDWR);
    thread_.join();
  }

  int Port() const { return port_; }
  // Includes connections that have no script, so an unexpected extra connection shows up here.
  std::size_t Accepts() const {
    base::MutexLock lock(mutex_);
    return accepts_;
  }
  // Returns a copy, so the caller can look through it while the server thread goes on appending.
  std::vector<std::string> Requests() const {
    base::MutexLock lock(mutex_);
    return requests_;
  }
  // Blocks until the server has closed `count` connections (true) or a generous deadline has passed.
  bool WaitForClosed(std::size_t count) const {
    base::MutexLock lock(mutex_);
    // closed_ only grows, so a close that happened before this call satisfies the predicate at
    // once.
    return lock.WaitFor(changed_, 20s, [&]() REQUIRES(mutex_) { return closed_ >= count; });
  }

 private:
  // Script n belongs to connection n, counted from 0; a connection beyond the last script is
  // counted and closed without being read. A second client connection waits in the listen queue
  // until the first has ended.
  void Run(const std::vector<Script>& scripts) {
    for (std::size_t n = 0;; ++n) {
      base::UniqueFd fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) return;
      {
        base::MutexLock lock(mutex_);
        // The destructor may have looked at current_ while it was still -1. Serving this
        // connection could then block in recv with nobody left to shut it down.
        if (stopping_) return;
        current_ = fd.Get();
        ++accepts_;
      }
      if (n < scripts.size()) Serve(fd.Get(), scripts[n]);
      {
        base::MutexLock lock(mutex_);
        // The descriptor is closed before the count goes up, so a true result from WaitForClosed
        // means the close has really happened.
        fd.Reset();
        current_ = -1;
        ++closed_;
      }
      changed_.notify_all();
    }
  }

  // Returning from here makes Run close the connection. pending lasts as long as the connection,
  // because one recv may bring the end of a request together with the start of the next.
  void Serve(int fd, const Script& script) {
    std::string pending;
    for (const Step& step : script) {
      std::optional<std::string> request = ReadRequest(fd, pending);
      if (!request) return;
      {
        base::MutexLock lock(mutex_);
        requests_.push_back(std::move(*request));
      }
      if (step.response == kCloseUnanswered) return;
      // Skips the remaining steps and falls into the reading loop below, which keeps the
      // connection open.
      if (step.response == kHoldUnanswered) break;
      for (std::string_view left = step.response; !left.empty();) {
        // send may take only part of the bytes, hence the loop over what is left. MSG_NOSIGNAL
        // turns a connection closed by the client into an error return instead of a SIGPIPE that
        // would end the test process.
        const ssize_t sent = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        left.remove_prefix(static_cast<std::size_t>(sent));
      }
      if (step.close_after) return;
    }
    char scratch[4096];
    // Discards input until the client closes or the destructor shuts the socket down.
    while (::recv(fd, scratch, sizeof scratch, 0) > 0) {
    }
  }

  // One request (head and Content-Length body) from the connection; nullopt when it closed first.
  static std::optional<std::string> ReadRequest(int fd, std::string& pending) {
    // npos means the head is not complete yet. As the largest size_t it also keeps the size check
    // below false until the real size is known.
    std::size_t size = std::string::npos;
    for (;;) {
      const std::size_t head_end = pending.find("\r\n\r\n");
      if (size == std::string::npos && head_end != std::string::npos) {
        const std::size_t field = pending.find("Content-Length: ");
        // With the blank line found at 100 and "Content-Length: 7" the size is 100 + 4 + 7 = 111.
        // A missing field gives npos, which is not below head_end, so the body then counts as 0
        // bytes; a match inside the body is ruled out the same way.
        size = head_end + 4 + (field < head_end ? std::stoul(pending.substr(field + 16)) : 0);
      }
      if (pending.size() >= size) {
        std::string request = pending.substr(0, size);
        // Bytes beyond this request stay in pending for the next call on the same connection.
        pending.erase(0, size);
        return request;
      }
      char buffer[64 * 1024];
      const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
      if (count <= 0) return std::nullopt;
      pending.append(buffer, static_cast<std::size_t>(count));
    }
  }

  base::UniqueFd listener_;
  int port_ = 0;
  mutable base::Mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  int current_ GUARDED_BY(mutex_) = -1;  // the connection being served
  std::size_t accepts_ GUARDED_BY(mutex_) = 0;
  std::size_t closed_ GUARDED_BY(mutex_) = 0;
  std::vector<std::string> requests_ GUARDED_BY(mutex_);
  std::thread thread_;
};

// Success gives an empty text, so a case table can hold the expected error as a plain string.
std::string ErrorText(const ExchangeResult& result) {
  return result.result ? "" : result.result.error().Text();
}

// Text that does not parse fails the test, but the caller still gets an empty Url to go on with.
base::Url UrlOf(const std::string& text) {
  auto url = base::ParseUrl(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(base::Url{});
}

TEST(JoinPathTest, CleansLikeAFilePathAndKeepsAFinalSlash) {
  struct Case {
    std::string base;
    std::string path;
    std::string joined;
  };
  // In "//a/./b/../c/" the double slash and "." vanish and ".." removes "b", which leaves "/a/c/".
  // Climbing above the root stops there: "/.." without a base gives an empty path, while "/api/"
  // with "/../.." gives "/".
  const Case cases[] = {
      {"", "/v2/trainsystemsmonitoringdatameasurements", "/v2/trainsystemsmonitoringdatameasurements"},
      {"", "/", "/"},
      {"", "", ""},
      {"", "/..", ""},
      {"", "//a/./b/../c/", "/a/c/"},
      {"/api", "/v2", "/api/v2"},
      {"/api/", "/../..", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.base, c.path), c.joined) << c.base << " + " << c.path;
}

// Exchanges traced into a fresh registry.
class HttpClientTest : public ::testing::Test {
 protected:
  static base::Url Loopback(int port) { return UrlOf("http://127.0.0.1:" + std::to_string(port)); }

  // Must stand before client_, whose initializer uses it: members are initialized in the order of
  // their declaration.
  const std::shared_ptr<chainmonitoring::ChainMonitoring> registry_ =
      std::make_shared<chainmonitoring::ChainMonitoring>();
  // The name passed here becomes the first part of the histogram names, as in ToZANT_VX_v2_x_2xx.
  HttpClient client_{registry_, 5s, "ToZANT_VX"};
};

// Against the fake gateway.
class GatewayExchangeTest : public HttpClientTest {
 protected:
  ExchangeResult Send(std::string_view path) {
    return client_.Request(Loopback(static_cast<int>(gateway_.Port())), "PUT", path, "{}");
  }

  testing::FakeGateway gateway_;
};

TEST_F(GatewayExchangeTest, StatusAndErrorOfEachOutcome) {
  struct Case {
    std::string path;
    int answer;
    int status;         // what the exchange reports
    std::string error;  // empty: none
  };
  // Of the codes here only 200 and 204 succeed; 201 keeps its status but is an error. The two
  // cases with an unusable path stand last, so the answer prepared for them cannot be taken by a
  // later case that does send.
  const Case cases[] = {
      {"/v2/x", 200, 200, ""},
      {"/v2/x", 204, 204, ""},
      {"/v2/x", 201, 201, "failed to send request: response code 201"},
      {"/v2/x", 404, 404, "failed to send request: response code 404"},
      {"/v2/x", 503, 503, "failed to send request: response code 503"},
      {"/v2/x", 304, 0, "failed to end client trace: not interested in response code 304"},
      {"", 200, 0, "path is empty"},
      {"/a-b", 200, 0, "failed to start client trace: cannot add invalid path pattern"},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    gateway_.AnswerNext({c.answer});
    const ExchangeResult result = Send(c.path);
    EXPECT_EQ(result.status, c.status) << c.path << " " << c.answer;
    EXPECT_EQ(ErrorText(result), c.error) << c.path << " " << c.answer;
    // Status 0 alone does not mean unsent: the 304 reached the gateway and was refused only when
    // the trace ended. This gives six sent requests out of eight cases.
    if (c.status != 0 || c.answer == 304) ++sent;
  }
  EXPECT_EQ(gateway_.Count(), sent) << "requests that fail before sending never reach the gateway";
  // The three are 200, 204 and 201: the histogram follows the status class, not whether the
  // exchange counted as a success.
  EXPECT_EQ(registry_->Histogram("ToZANT_VX_v2_x_2xx")->GetCount(), 3u);
  EXPECT_EQ(registry_->Histogram("ToZANT_VX_v2_x_4xx")->GetCount(), 1u);
  EXPECT_EQ(registry_->Histogram("ToZANT_VX_v2_x_5xx")->GetCount(), 1u);
}

TEST_F(GatewayExchangeTest, LargeBodyGoesOutAtOnceWithoutExpectContinue) {
  // 2 << 20 is 2097152 spaces, so the body is 2097154 bytes with its brackets and still valid
  // JSON.
  const std::string body = "[" + std::string(2 << 20, ' ') + "]";
  const ExchangeResult result =
      client_.Request(Loopback(static_cast<int>(gateway_.Port())), "POST", "/v2/x", body);
  EXPECT_TRUE(result.result.has_value()) << ErrorText(result);
  const auto requests = gateway_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].expect, std::nullopt);
  EXPECT_EQ(requests[0].accept, std::nullopt);
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[0].body, body);
}

TEST_F(HttpClientTest, UnusableTargetsFailBeforeConnecting) {
  struct Case {
    std::string url;
    std::string method;
    std::string error;
  };
  // Ports 0 and 65536 lie just outside the usable range of 1 to 65535. The error texts prove that
  // the check failed and not a connection attempt.
  const Case cases[] = {
      {"https://127.0.0.1:1", "PUT", R"(failed to create HTTP request: unsupported protocol scheme "https")"},
      {"http://:4711", "PUT", "failed to create HTTP request: no host in URL"},
      {"http://127.0.0.1:65536", "PUT", R"(failed to create HTTP request: invalid port "65536")"},
      {"http://127.0.0.1:0", "PUT", R"(failed to create HTTP request: invalid port "0")"},
      {"http://127.0.0.1:1", "P T", R"(failed to create HTTP request: invalid method "P T")"},
  };
  for (const Case& c : cases) {
    const ExchangeResult result = client_.Request(UrlOf(c.url), c.method, "/v2/x", "{}");
    EXPECT_EQ(result.status, 0) << c.url;
    EXPECT_EQ(ErrorText(result), c.error) << c.url;
  }
}

TEST_F(HttpClientTest, RefusedConnectionNamesTheAddress) {
  int port = 0;
  {
    ScriptedServer closed({});  // bound for a free port, then gone
    port = closed.Port();
  }
  const ExchangeResult result = client_.Request(Loopback(port), "PUT", "/v2/x", "{}");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ErrorText(result),
            "failed to send content: connect 127.0.0.1:" + std::to_string(port) + ": connection refused");
}

TEST_F(HttpClientTest, TimeLimitEndsAnExchangeWithoutAnswer) {
  ScriptedServer server({{{std::string(ScriptedServer::kHoldUnanswered)}}});
  // A separate client with a short limit, so that the test does not have to wait out the fixture's
  // 5 s.
  HttpClient client(registry_, 200ms, "ToZANT_VX");
  const ExchangeResult result = client.Request(Loopback(server.Port()), "PUT", "/v2/x", "{}");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ErrorText(result), "failed to send content: timed out after 200 ms");
  // The request did arrive, so the time ran out while waiting for the answer and not while
  // connecting.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(HttpClientTest, OneConnectionCarriesRequestAfterRequest) {
  constexpr int kRequests = 5;
  // One script with five equal steps, hence one connection that answers five requests.
  ScriptedServer server({ScriptedServer::Script(kRequests, {std::string(kNoContent)})});
  const base::Url url = UrlOf("http://127.0.0.1:" + std::to_string(server.Port()) + "/api?k=v");
  for (int i = 0; i < kRequests; ++i) {
    const ExchangeResult result = client_.Request(url, "PUT", "/v2/x", "{\"a\":1}");
    EXPECT_EQ(result.status, 204) << ErrorText(result);
  }
  EXPECT_EQ(server.Accepts(), 1u);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(kRequests));
  // Compares the whole request, so any additional header or a different header order fails here.
  // The query of the URL moves behind the joined path, and the body has 7 bytes.
  EXPECT_EQ(requests[0], "PUT /api/v2/x?k=v HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                             "\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
  // The base path "/api" is part of the histogram name, the query is not.
  EXPECT_EQ(registry_->Histogram("ToZANT_VX_api_v2_x_2xx")->GetCount(),
            static_cast<std::uint64_t>(kRequests));
}

TEST_F(HttpClientTest, HostNameIsLookedUpAndEveryAddressTried) {
  // "localhost" may resolve to ::1 first, where nothing listens; the IPv4 address is tried next.
  ScriptedServer server({{{std::string(kNoContent)}}});
  const std::string host = "localhost:" + std::to_string(server.Port());
  const ExchangeResult result = client_.Request(UrlOf("http://" + host), "PUT", "/v2/x", "{}");
  EXPECT_EQ(result.status, 204) << ErrorText(result);
  ASSERT_EQ(server.Requests().size(), 1u);
  // Host must repeat the name from the URL and not the address the client ended up connecting to.
  EXPECT_THAT(server.Requests()[0], ::testing::HasSubstr("\r\nHost: " + host + "\r\n"));
}

// A kept connection that the gateway closes is replaced without a failure, whether the close arrived while
// the connection was idle or only when the next request went out on it.
TEST_F(HttpClientTest, GatewayClosingAKeptConnectionCostsNoFailure) {
  const std::string ok(kNoContent);
  struct Case {
    std::string name;
    ScriptedServer::Script first_connection;
    bool closed_while_idle;
  };
  // In the second case the server reads the second request on the first connection and closes
  // without a word. The client has to send it again on a new connection, where the second script
  // answers with 204.
  const Case cases[] = {
      {"closed while idle", {{ok, /*close_after=*/true}}, true},
      {"closed as the request arrives", {{ok}, {std::string(ScriptedServer::kCloseUnanswered)}}, false},
  };
  for (const Case& c : cases) {
    ScriptedServer server({c.first_connection, {{ok}}});
    HttpClient client(registry_, 5s, "ToZANT_VX");
    EXPECT_EQ(client.Request(Loopback(server.Port()), "PUT", "/v2/x", "{}").status, 204) << c.name;
    if (c.closed_while_idle) {
      // Without this wait the second request could go out before the close, which would be the
      // other case.
      ASSERT_TRUE(server.WaitForClosed(1)) << c.name;
    }
    const ExchangeResult second = client.Request(Loopback(server.Port()), "PUT", "/v2/x", "{}");
    EXPECT_EQ(second.status, 204) << c.name << ": " << ErrorText(second);
    EXPECT_EQ(server.Accepts(), 2u) << c.name;
  }
}

// The same silent close as above, but on the first request of a fresh connection: here the client
// has to report it as an error.
TEST_F(HttpClientTest, NewConnectionClosedWithoutAnswerIsNotRetried) {
  ScriptedServer server({{{std::string(ScriptedServer::kCloseUnanswered)}}});
  const ExchangeResult result = client_.Request(Loopback(server.Port()), "PUT", "/v2/x", "{}");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ErrorText(result), "failed to send content: connection closed before the response");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Each response form, followed by a second request that shows whether the connection was kept.
TEST_F(HttpClientTest, ResponseFormsAndWhetherTheConnectionIsKept) {
  struct Case {
    std::string name;
    std::string response;
    bool close_after;   // the server closes the connection after writing the response
    int status;         // of the first exchange
    std::string error;  // of the first exchange; empty: none
    bool kept;
  };
  // HTTP/1.1 keeps the connection unless told otherwise, HTTP/1.0 closes it unless told otherwise.
  // A body that ends early still yields status 200 without an error, but its connection is not
  // reused. After the 503 the four bytes "busy" must be consumed, or they would stand in front of
  // the next status line.
  const Case cases[] = {
      {"interim 100 Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", false, 204, "",
       true},
      {"body with length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "", true},
      {"chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false,
       200, "", true},
      {"body until close", "HTTP/1.1 200 OK\r\n\r\nhello world", true, 200, "", false},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello", true, 200, "", false},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", false, 200,
       "", false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, 200, "", false},
      {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", false,
       200, "", true},
      {"error status", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy", false, 503,
       "failed to send request: response code 503", true},
      {"malformed status line", "HTP/1.1 200 OK\r\n\r\n", false, 0,
       "failed to send content: malformed response: bad version", false},
  };
  const std::string ok(kNoContent);
  for (const Case& c : cases) {
    // A kept connection gets its second answer from step two of the first script, a new one from
    // the second script. As the server handles one connection at a time, the client must close a
    // connection it will not reuse, or the new one would wait unserved.
    ScriptedServer server({{{c.response, c.close_after}, {ok}}, {{ok}}});
    HttpClient client(registry_, 5s, "ToZANT_VX");
    const ExchangeResult first = client.Request(Loopback(server.Port()), "PUT", "/v2/x", "{}");
    EXPECT_EQ(first.status, c.status) << c.name;
    EXPECT_EQ(ErrorText(first), c.error) << c.name;
    const ExchangeResult second = client.Request(Loopback(server.Port()), "PUT", "/v2/x", "{}");
    EXPECT_EQ(second.status, 204) << c.name << ": " << ErrorText(second);
    // The second exchange ends with 204 either way; only the number of connections tells the two
    // apart.
    EXPECT_EQ(server.Accepts(), c.kept ? 1u : 2u) << c.name;
  }
}

}  // namespace
}  // namespace platform::vx::client
