// NameLookup: resolves the broker's host name for the AMQP connection's dials, so that a slow or dead name
// service costs the dialling thread no more than its time-out and never delays a shutdown.
//
// getaddrinfo cannot be interrupted, so it runs on a thread of its own and the caller waits for its answer
// with a deadline and a stop token. A lookup the caller gave up on goes on until the resolver answers; the
// next Resolve for the same host waits for that answer rather than starting a second lookup, so at most one
// lookup thread exists per NameLookup. The lookup thread shares only its own small state with the caller:
// when the NameLookup is destroyed while a lookup still waits for the resolver, that thread is left to end
// by itself once the resolver answers (as libcurl's threaded resolver does), because waiting for it would
// make a shutdown as slow as the name service.
//
// Owned by one AmqpConnection; Resolve is called from one thread at a time (the connection's dialler).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.hpp"

namespace platform::amqp {

// The system's resolver: getaddrinfo for TCP, numeric addresses without duplicates, in its order. Errors:
// "lookup <host>: <reason>".
base::Result<std::vector<std::string>> SystemLookup(const std::string& host);

class NameLookup {
 public:
  using Resolver = std::function<base::Result<std::vector<std::string>>(const std::string& host)>;

  // `resolver` answers for names; tests put a slow one in place.
  explicit NameLookup(Resolver resolver = SystemLookup) : resolver_(std::move(resolver)) {}
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;
  ~NameLookup();

  // The numeric addresses of `host` for TCP, in the resolver's order ("127.0.0.1", "::1"); a numeric
  // `host` is returned as it is, without a lookup. Errors: "lookup <host>: <reason>",
  // "lookup <host>: no answer within <time>" when `deadline` passes, "lookup <host>: stopped".
  base::Result<std::vector<std::string>> Resolve(const std::string& host,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 std::stop_token stop);

 private:
  struct Job;

  const Resolver resolver_;
  std::shared_ptr<Job> job_;  // the latest lookup, finished or not
  std::thread thread_;        // runs job_; joined once it has finished
};

}  // namespace platform::amqp
