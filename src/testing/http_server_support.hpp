// Test support for the server's tests: a fixture that runs a server on a free loopback port, and a handler
// body that forwards the lines it reads to the test.
//
// Used by one test thread; the server's handlers run on the server's connection threads and talk to the
// test through channels.
#pragma once

#include <arpa/inet.h>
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
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/channel.hpp"
#include "platform/base/line_reader.hpp"
#include "platform/http/server.hpp"
#include "testing/http_client.hpp"

namespace platform::http::test_support {

using qel::testing::Client;
using qel::testing::kDeadline;
using qel::testing::Response;

template <class T>
std::optional<T> ReceiveWithin(base::Channel<T>& channel,
                               std::chrono::steady_clock::duration within = kDeadline) {
  if (!base::WaitAny(std::stop_token(), std::chrono::steady_clock::now() + within, channel)) {
    return std::nullopt;
  }
  return channel.TryReceive();
}

// The lines of a request body as a handler sees them, ending with "<end>" or "<error: ...>".
inline void ForwardLines(Request& request, base::Channel<std::string>& lines) {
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
  void Start(HandlerFunc handler, const std::string& address = "127.0.0.1:0", ServerOptions options = {}) {
    server_ = std::make_unique<Server>(address, MakeHandler(std::move(handler)), std::move(options));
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

}  // namespace platform::http::test_support
