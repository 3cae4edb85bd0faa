// Test support: an in-memory request over a text body and a response writer that records what a handler
// answers, so that handlers, middleware and routers are tested without a server or a socket.
//
// Both belong to the one test thread that serves the request.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/base/byte_source.hpp"
#include "platform/http/handler.hpp"

namespace qel::testing {

class FakeRequest final : public platform::http::Request {
 public:
  // A request for `target` ("/path?query"); the body is delivered from `body`.
  FakeRequest(std::string method, std::string target, std::string body = {})
      : method_(std::move(method)),
        target_(std::move(target)),
        body_text_(std::move(body)),
        body_(body_text_) {}
  FakeRequest(const FakeRequest&) = delete;
  FakeRequest& operator=(const FakeRequest&) = delete;

  // Adds a request header; returns the request for chaining.
  FakeRequest& With(std::string name, std::string value) {
    headers_.Add(std::move(name), std::move(value));
    return *this;
  }

  std::string_view Method() const override { return method_; }
  std::string_view Target() const override { return target_; }
  std::string_view Path() const override {
    const std::string_view target = target_;
    return target.substr(0, target.find('?'));
  }
  const platform::http::Headers& Header() const override { return headers_; }
  platform::base::ByteSource& Body() override { return body_; }

 private:
  std::string method_;
  std::string target_;
  platform::http::Headers headers_;
  std::string body_text_;
  platform::base::StringSource body_;  // reads body_text_, declared after it
};

// Records the status, the headers as they were when the status was written (changes made afterwards are
// lost, as on the wire) and the body. It does not guess a Content-Type.
class RecordingResponseWriter final : public platform::http::ResponseWriter {
 public:
  platform::http::Headers& Header() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ != 0) return;
    status_ = status;
    sent_headers_ = headers_;
  }
  platform::base::Result<void> Write(std::string_view data) override {
    WriteHeader(200);
    body_ += data;
    return {};
  }
  int Status() const override { return status_; }

  // The status the client sees: 200 when the handler set none.
  int Code() const { return status_ == 0 ? 200 : status_; }
  // The headers the client sees: those at WriteHeader, or the final ones when the handler wrote nothing.
  const platform::http::Headers& SentHeaders() const { return status_ == 0 ? headers_ : sent_headers_; }
  const std::string& Body() const { return body_; }

 private:
  int status_ = 0;
  platform::http::Headers headers_;
  platform::http::Headers sent_headers_;
  std::string body_;
};

}  // namespace qel::testing
