// The server's handling of requests on a connection: keep-alive, streamed bodies, 100-continue, response
// framing and malformed requests.
#include "platform/http/server.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/channel.hpp"
#include "testing/http_server_support.hpp"

namespace platform::http {
namespace {

using namespace test_support;  // NOLINT(google-build-using-namespace): the fixture and client

TEST_F(ServerTest, KeepsTheConnectionForRequestAfterRequest) {
  // Echoes what the server parsed, with the body in brackets, so that each check below covers
  // method, path, target and body in one string.
  Start([](ResponseWriter& writer, Request& request) {
    std::string body;
    // Small on purpose of the loop: the body is gathered over as many reads as it takes, and an
    // error ends it just as the end of the body does.
    char buffer[64];
    for (;;) {
      auto count = request.Body().Read(buffer);
      if (!count || *count == 0) break;
      body.append(buffer, *count);
    }
    // A lost answer fails the client's check.
    (void)writer.Write(
        fmt::format("{} {} {} [{}]", request.Method(), request.Path(), request.Target(), body));
  });
  auto client = Connect();

  ASSERT_TRUE(client->Send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
  Response first = client->ReadResponse();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "GET /first /first []");
  // HTTP/1.1 connections persist by default, so the server adds no Connection header when it keeps
  // one.
  EXPECT_EQ(first.Header("connection"), std::nullopt);

  // A HEAD response announces the body's length without the body.
  ASSERT_TRUE(client->Send("HEAD /first HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The reader has to be told, since the announced length would otherwise make it wait for a body
  // that never comes.
  Response head = client->ReadResponse(/*head_request=*/true);
  EXPECT_EQ(head.status, 200);
  // The handler writes "HEAD /first /first []", which is 21 characters, one more than the GET
  // answer above.
  EXPECT_EQ(head.Header("content-length"), "21");

  // Two more requests sent together: the second arrives in the same read as the first one's body.
  ASSERT_TRUE(client->Send(
      "POST /second?x=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
      "POST /third HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));
  Response second = client->ReadResponse();
  // The path comes without the query, while the target keeps it as it was sent.
  EXPECT_EQ(second.body, "POST /second /second?x=1 [hello]");
  Response third = client->ReadResponse();
  // The handler sees only the 3 bytes of data, without chunk sizes or line ends. That this request
  // is parsed at all shows that the first body was consumed exactly to its end.
  EXPECT_EQ(third.body, "POST /third /third [abc]");
}

TEST_F(ServerTest, ClosesTheConnectionWhenTheClientAsks) {
  Start([](ResponseWriter&, Request&) {});
  struct Case {
    std::string request;
    std::optional<std::string> connection;  // the response's Connection header
    bool closed;
  };
  // HTTP/1.0 closes unless the client asks to keep the connection, and then the response must
  // confirm it; HTTP/1.1 is the other way round and closes only on request.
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
    // Nothing is checked for the kept connection beyond its header; waiting for a close there
    // would be waiting for something that should not happen.
    if (c.closed) {
      EXPECT_TRUE(client->ServerClosed());
    }
  }
}

// A body is delivered while it arrives: the handler sees the first line before the client sends the
// second. Batched reads (Request::BatchBodyReads) wait a moment for more, but deliver small pieces too.
class StreamingBodyTest : public ServerTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(StreamingBodyTest, HandlerReadsLinesWhileTheClientSends) {
  const auto [chunked, batched] = GetParam();
  base::Channel<std::string> lines(16);
  Start([&](ResponseWriter& writer, Request& request) {
    // Only the POST is batched, so the GET that follows on the same connection is read in the
    // plain way.
    if (batched && request.Method() == "POST") request.BatchBodyReads();
    ForwardLines(request, lines);
    writer.WriteHeader(204);
  });
  auto client = Connect();

  // The three parts sent below add up to this length: 6 bytes for the first line, 13 for the
  // second with its CR LF, and 5 for "third".
  const std::string framing = chunked ? "Transfer-Encoding: chunked" : "Content-Length: 24";
  ASSERT_TRUE(client->Send("POST /stream HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n\r\n"));
  ASSERT_TRUE(client->Send(chunked ? "6\r\nfirst\n\r\n" : "first\n"));
  // The client sends nothing more until this line arrives. A server that waited for the whole body
  // first would never deliver it.
  EXPECT_EQ(ReceiveWithin(lines), "first");
  // The chunk size is hexadecimal: 10 is 16 bytes, the 13 of the second line and the 3 of "thi".
  // The third line is thus split across two chunks, and the handler must still see it as one.
  ASSERT_TRUE(client->Send(chunked ? "10\r\nsecond line\r\nthi\r\n" : "second line\r\nthi"));
  EXPECT_EQ(ReceiveWithin(lines), "second line");
  ASSERT_TRUE(client->Send(chunked ? "2\r\nrd\r\n0\r\n\r\n" : "rd"));
  // The last line has no newline; the end of the body completes it.
  EXPECT_EQ(ReceiveWithin(lines), "third");
  EXPECT_EQ(ReceiveWithin(lines), "<end>");

  Response response = client->ReadResponse();
  EXPECT_EQ(response.status, 204);
  // A 204 response has no body, so it must not announce a length either.
  EXPECT_EQ(response.Header("content-length"), std::nullopt);
  EXPECT_EQ(response.Header("connection"), std::nullopt);

  // The connection serves the next request as usual.
  ASSERT_TRUE(client->Send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
  // A GET without a body gives the handler an immediate end, with nothing left over from the POST
  // before it.
  EXPECT_EQ(ReceiveWithin(lines), "<end>");
  EXPECT_EQ(client->ReadResponse().status, 204);
}

// Combine runs the test with all four pairs of framing and batching, under the names
// ContentLength, ContentLengthBatched, Chunked and ChunkedBatched.
INSTANTIATE_TEST_SUITE_P(Framing, StreamingBodyTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& param_info) {
                           // The first operand is made a std::string because two plain literals
                           // cannot be joined with +.
                           return std::string(std::get<0>(param_info.param) ? "Chunked" : "ContentLength") +
                                  (std::get<1>(param_info.param) ? "Batched" : "");
                         });

TEST_F(ServerTest, BodyReadFailsOnBrokenBodies) {
  base::Channel<std::string> lines(16);
  Start([&](ResponseWriter& writer, Request& request) {
    ForwardLines(request, lines);
    // The status is set after the read has failed, which shows that the handler can still answer a
    // broken body.
    writer.WriteHeader(400);
  });
  struct Case {
    std::string request;
    bool client_closes;
    std::vector<std::string> lines;
  };
  // Lines that arrived whole before the fault are still delivered. In the second case "cd" has no
  // newline and the body breaks off after 5 of 100 bytes, so the error takes its place.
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
    // Cut short because one of the requests is 200000 bytes long and would flood the output of a
    // failure.
    SCOPED_TRACE(c.request.substr(0, 60));
    auto client = Connect();
    ASSERT_TRUE(client->Send(c.request));
    // Ends only the client's sending side, which the server reads as the end of the stream.
    if (c.client_closes) ::shutdown(client->Fd(), SHUT_WR);
    for (const std::string& line : c.lines) EXPECT_EQ(ReceiveWithin(lines), line);
    if (!c.client_closes) {
      Response response = client->ReadResponse();
      EXPECT_EQ(response.status, 400);
      // After a bad chunk or an unread rest, the server cannot tell where the next request would
      // start, so it has to close.
      EXPECT_EQ(response.Header("connection"), "close");
    }
    EXPECT_TRUE(client->ServerClosed());
  }
}

TEST_F(ServerTest, ContinueIsSentWhenTheHandlerStartsReading) {
  base::Channel<std::string> events(4);
  std::promise<void> read_now;
  // The handler waits on this future until the test lets it read, which makes the moment of the
  // first read known.
  std::shared_future<void> read_now_future = read_now.get_future().share();
  Start([&](ResponseWriter& writer, Request& request) {
    events.Send("called");
    read_now_future.wait_for(kDeadline);  // bounded, so that a failed test still ends
    char buffer[16];
    auto count = request.Body().Read(buffer);
    // A lost answer fails the client's check.
    (void)writer.Write(count ? std::string(buffer, *count) : count.error().Text());
  });
  auto client = Connect();
  ASSERT_TRUE(client->Send("PUT / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  ASSERT_EQ(ReceiveWithin(events), "called");
  // The handler is running but has not read yet, so a "100 Continue" sent as soon as the head was
  // parsed would show up here.
  EXPECT_TRUE(client->NothingArrived());

  read_now.set_value();
  // Exactly the 25 bytes of the interim response, so that the next read starts at the final one.
  EXPECT_EQ(client->ReadExactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client->Send("hello"));
  Response response = client->ReadResponse();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hello");
  // The handler's single read took all 5 bytes, so the connection can be kept for another request.
  EXPECT_EQ(response.Header("connection"), std::nullopt);
}

TEST_F(ServerTest, AnswerWithoutReadingTheBodyClosesTheConnection) {
  // Returns without touching the body, so bytes may still be on their way that would be mistaken
  // for the next request if the connection were kept.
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
    std::string status_line;
    std::optional<std::string> content_type;
    std::string body;
  };
  // Where the handler sets no Content-Type, it follows from the body: the XML declaration gives
  // text/xml and other text gives text/plain. An empty body gets none, and a status without a
  // known name gets a made-up phrase.
  const std::vector<Case> cases = {
      {"/empty", "HTTP/1.1 200 OK", std::nullopt, ""},
      {"/xml", "HTTP/1.1 200 OK", "text/xml; charset=utf-8", "<?xml version=\"1.0\"?><a/>"},
      {"/text", "HTTP/1.1 200 OK", "text/plain; charset=utf-8", "hello"},
      {"/json", "HTTP/1.1 503 Service Unavailable", "application/json", "{\"a\":1}"},
      {"/unknown", "HTTP/1.1 555 status code 555", std::nullopt, ""},
  };
  // The handler finds its case by path and answers as it says, so the table drives both sides of
  // the test.
  Start([&](ResponseWriter& writer, Request& request) {
    for (const Case& c : cases) {
      if (request.Path() != c.path) continue;
      if (c.path == "/unknown") writer.WriteHeader(555);
      if (c.path == "/json") {
        // Must come before WriteHeader, which fixes the headers: the field set after it is
        // expected to be missing from the response.
        writer.Header().Set("Content-Type", "application/json");
        writer.WriteHeader(503);
        writer.Header().Set("X-Too-Late", "1");
      }
      if (!c.body.empty()) (void)writer.Write(c.body);  // a lost answer fails the client's check
    }
  });
  auto client = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(client->Send("GET " + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    Response response = client->ReadResponse();
    EXPECT_EQ(response.status_line, c.status_line);
    EXPECT_EQ(response.Header("content-type"), c.content_type);
    // Holds for the empty bodies too, which announce a length of 0, so the client knows the
    // response is complete and can reuse the connection.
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
  // The fourth request gives two framings at once, which is refused because they could disagree
  // about where the body ends. The last carries a header value of 9 * 1024 = 9216 bytes, too large
  // for the head, and gets its own status, 431.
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
  // The server refused every request by itself, without calling the handler.
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace platform::http
