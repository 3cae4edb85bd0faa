/*
 * Wraps an HTTP handler in one that times it on the steady clock and reports the finished request
 * to the shared Middleware.
 */
#include "platform/chainmonitoring/http/handler_provider.hpp"

#include <chrono>

namespace platform::chainmonitoring::http {
namespace {

class MeasuredHandler : public ::platform::http::Handler {
 public:
  MeasuredHandler(std::shared_ptr<Middleware> middleware, std::shared_ptr<::platform::http::Handler> next)
      : middleware_(std::move(middleware)), next_(std::move(next)) {}

  void ServeHttp(::platform::http::ResponseWriter& writer, ::platform::http::Request& request) override {
    const auto start = std::chrono::steady_clock::now();
    next_->ServeHttp(writer, request);
    // The status is read only after the handler has returned, since the handler sets it. A handler
    // that throws is not reported.
    middleware_->Observe(request.Path(), request.Method(), writer.Status(),
                         std::chrono::steady_clock::now() - start);
  }

 private:
  std::shared_ptr<Middleware> middleware_;
  std::shared_ptr<::platform::http::Handler> next_;
};

}  // namespace

::platform::http::Middleware HandlerProvider(std::shared_ptr<Middleware> middleware) {
  return [middleware = std::move(middleware)](std::shared_ptr<::platform::http::Handler> next) {
    // The middleware is copied, not moved, so one provider can wrap several handlers that all
    // report to the same object.
    return std::make_shared<MeasuredHandler>(middleware, std::move(next));
  };
}

}  // namespace platform::chainmonitoring::http
