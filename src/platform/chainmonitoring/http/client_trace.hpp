// HttpClientTrace: times one request the service sends (to the VX gateway) into a chain-monitoring histogram
// named after the title, the matched path pattern and the status class ("ToZANT_VX_v2_..._2xx").
//
// The trace knows nothing of the HTTP client: the client feeds it the moments of the exchange through the
// hook methods and calls End once the response headers have arrived. The duration runs from the first of
// these that is set: start of the name lookup (t0); end of the name lookup or, without a lookup, start of
// connecting (t1); the moment the connection was obtained (t3) for a reused connection. A client that
// learns the moments only after the transfer (libcurl reports offsets from the transfer start) passes them
// explicitly; by default every hook stores the current time.
//
// Time points are std::chrono::steady_clock: a duration must not jump when the wall clock is set. An unset
// point is the default-constructed (zero) time_point.
//
// Ownership and threads: a trace belongs to one request and is not synchronised. Its hooks may run on other
// threads than the one that sends the request as long as they all happen before End (the HTTP client
// provides that ordering); End and GetDuration run on the sending thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.hpp"
#include "platform/chainmonitoring/http/path_pattern.hpp"
#include "platform/chainmonitoring/registry.hpp"

namespace platform::chainmonitoring::http {

class HttpClientTrace {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // Connection hooks, in the order they happen for a new connection.
  void NameLookupStarted(TimePoint at = Clock::now()) { t0_ = at; }
  void NameLookupDone(TimePoint at = Clock::now()) { t1_ = at; }
  // Sets t1 only when no name lookup set it.
  void ConnectStarted(TimePoint at = Clock::now()) {
    if (t1_ == TimePoint{}) t1_ = at;
  }
  void Connected(TimePoint at = Clock::now()) { t2_ = at; }
  // A new or a reused connection is ready for the request.
  void ConnectionObtained(TimePoint at = Clock::now()) { t3_ = at; }

  // Ends the exchange at `end` with the response's `status`, for the request sent to `request_path`, and
  // files the duration in whole milliseconds. Errors: the GetMatch error when the path matches none of the
  // trace's patterns; "not interested in response code <status>" for a status outside 200..299, 400..599
  // (nothing is recorded then). A histogram the registry refuses records nothing, without an error.
  base::Result<void> End(int status, std::string_view request_path, TimePoint end = Clock::now());

  // End minus the first set of t0, t1, else minus t3. Error: "cannot calculate duration from zero end time"
  // before End.
  base::Result<std::chrono::nanoseconds> GetDuration() const;

  // True once End saw a status below 300.
  bool IsSuccess() const { return success_; }

 private:
  friend base::Result<HttpClientTrace> WithPatternMatchingClientTrace(std::shared_ptr<ChainMonitoring> cm,
                                                                      std::string title,
                                                                      std::optional<PathPatternMatcher> pm);
  HttpClientTrace(std::string title, std::shared_ptr<ChainMonitoring> cm,
                  std::optional<PathPatternMatcher> pm)
      : title_(std::move(title)), cm_(std::move(cm)), pm_(std::move(pm)) {}

  std::string title_;                     // first part of the histogram title
  std::shared_ptr<ChainMonitoring> cm_;   // where the histogram is registered
  std::optional<PathPatternMatcher> pm_;  // patterns the request's path is matched to; none: title only
  TimePoint t0_{};                        // start of the name lookup
  TimePoint t1_{};                        // end of the name lookup, or start of connecting without one
  TimePoint t2_{};                        // connection established
  TimePoint t3_{};                        // connection obtained (new or reused)
  TimePoint t7_{};                        // end of the exchange
  bool success_ = false;                  // status below 300
};

// A trace whose histogram title is `title`, the cleaned pattern of `pm` that matches the request's path (no
// pattern part when `pm` is empty) and the status class. Errors: "invalid cm instance, must not be nil";
// "invalid title name, contains spaces or special characters" (empty, or breaks the name rule).
base::Result<HttpClientTrace> WithPatternMatchingClientTrace(std::shared_ptr<ChainMonitoring> cm,
                                                             std::string title,
                                                             std::optional<PathPatternMatcher> pm);

// As WithPatternMatchingClientTrace with a pattern list holding only `path`; its AddPattern error is
// returned as it is.
base::Result<HttpClientTrace> WithPathClientTrace(std::shared_ptr<ChainMonitoring> cm, std::string title,
                                                  std::string_view path);

}  // namespace platform::chainmonitoring::http
