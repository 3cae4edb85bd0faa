// Report: the summary of one run, per endpoint that was used, as a table for the operator or as JSON for
// scripts and benchmarks.
//
// JSON form:
//   {"target":"127.0.0.1:8080","elapsed_s":10.002,"ok":true,"interrupted":false,
//    "endpoints":[{"path":"/variables/stream","requests":1,"items":1000,"lines":1000,"bytes_sent":31000,
//                  "bytes_received":0,"statuses":{"200":1},"failures":0,"elapsed_s":9.999,
//                  "rate_per_s":100.01}, ...]}
// "ok" is true when every request got a 2xx answer; "interrupted" when a signal ended the run early.
//
// A value; callable from any thread.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "diagbox_sim/stats.hpp"

namespace diagbox_sim {

struct Report {
  std::string target;
  std::chrono::nanoseconds elapsed{0};
  bool interrupted = false;
  std::vector<std::pair<Endpoint, EndpointTotals>> endpoints;  // the used ones, in kEndpoints order

  bool Ok() const;
};

Report MakeReport(const Stats& stats, std::string target, std::chrono::nanoseconds elapsed, bool interrupted);

std::string FormatText(const Report& report);
std::string FormatJson(const Report& report);

}  // namespace diagbox_sim
