// The server side of HTTP instrumentation: times the requests the service serves into chain-monitoring
// histograms, one per path pattern, method and status class ("FromRS_Diagbox_configuration_POST_2xx").
//
// Recorder turns one finished request into a histogram observation in whole milliseconds. Middleware is
// what the HTTP server holds: it knows the service title, builds a request's properties the way a measuring
// middleware does, and hands them to its recorder. Only requests whose URL path matches an observed pattern
// are measured; everything else passes unrecorded. An observation that cannot be filed (for instance a
// method that breaks the metric name rule) is dropped silently.
//
// Ownership: both are plain values owned by the HTTP server set-up; they share the registry they record
// into. Threads: add the patterns (ObservePath) before the server accepts requests; from then on Observe is
// const and may be called from every request thread at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.hpp"
#include "platform/chainmonitoring/http/path_pattern.hpp"
#include "platform/chainmonitoring/registry.hpp"

namespace platform::chainmonitoring::http {

// What the measuring middleware knows of a finished request.
struct RequestProperties {
  std::string service;     // the title given to NewMiddleware
  std::string identifier;  // the request's URL path
  std::string method;      // as received
  std::string code;        // the status class, "2xx"
};

class Recorder {
 public:
  explicit Recorder(std::shared_ptr<ChainMonitoring> cm) : cm_(std::move(cm)) {}

  // Adds a pattern of the paths to be measured (PathPatternMatcher::AddPattern).
  base::Result<void> AddPattern(std::string_view pattern) { return pm_.AddPattern(pattern); }

  // Files `duration`, truncated to whole milliseconds, under service_pattern_method_code (the pattern
  // cleaned, left out when empty). A path that matches no pattern records nothing.
  void ObserveHttpRequestDuration(const RequestProperties& properties,
                                  std::chrono::nanoseconds duration) const;

 private:
  std::shared_ptr<ChainMonitoring> cm_;
  PathPatternMatcher pm_;
};

class Middleware {
 public:
  // Adds a pattern of the paths to be measured; call before serving.
  base::Result<void> ObservePath(std::string_view pattern) { return recorder_.AddPattern(pattern); }

  // Reports a request whose handler has returned: `path` is the URL path, `method` the method as received,
  // `status` the status the handler set (0 when it set none, which counts as 200), `elapsed` the time from
  // entering the middleware until the handler returned.
  void Observe(std::string_view path, std::string_view method, int status,
               std::chrono::nanoseconds elapsed) const;

 private:
  friend base::Result<Middleware> NewMiddleware(std::shared_ptr<ChainMonitoring> cm, std::string title);
  Middleware(std::string service, Recorder recorder)
      : service_(std::move(service)), recorder_(std::move(recorder)) {}

  std::string service_;
  Recorder recorder_;
};

// A middleware recording into `cm` under `title` with no pattern yet. Errors: "invalid cm instance, must not
// be nil"; "invalid title name, contains spaces or special characters" (empty, or breaks the name rule).
base::Result<Middleware> NewMiddleware(std::shared_ptr<ChainMonitoring> cm, std::string title);

}  // namespace platform::chainmonitoring::http
