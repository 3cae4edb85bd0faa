/*
 * Turns the collected statistics into a summary and prints it in two forms. MakeReport copies the
 * totals of the endpoints that were used, and both formatters read only that copy. The overall
 * verdict is worked out from the same totals on demand, so it cannot drift from the rows.
 */
#include "diagbox_sim/report.hpp"

#include <fmt/format.h>

#include <iterator>

#include "platform/base/json_writer.hpp"

namespace diagbox_sim {

namespace {

// Converts to floating point so that the fraction survives: 1,500,000,000 ns gives 1.5.
double Seconds(std::chrono::nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

// Joins status and count pairs with spaces, such as "200x3 429x1". The dash keeps the last column
// filled when no answer came.
std::string StatusText(const EndpointTotals& totals) {
  std::string text;
  for (const auto& [status, count] : totals.statuses) {
    if (!text.empty()) text += ' ';
    text += fmt::format("{}x{}", status, count);
  }
  return text.empty() ? "-" : text;
}

}  // namespace

// One endpoint that did not fully succeed makes the run fail. With no endpoints the result is
// true, and the table then adds "nothing was sent".
bool Report::Ok() const {
  for (const auto& [endpoint, totals] : endpoints) {
    if (!totals.AllSucceeded()) return false;
  }
  return true;
}

Report MakeReport(const Stats& stats, std::string target, std::chrono::nanoseconds elapsed,
                  bool interrupted) {
  Report report{std::move(target), elapsed, interrupted, {}};
  for (Endpoint endpoint : kEndpoints) {
    EndpointTotals totals = stats.Totals(endpoint);
    if (totals.Used()) report.endpoints.emplace_back(endpoint, std::move(totals));
  }
  return report;
}

std::string FormatText(const Report& report) {
  std::string text;
  auto out = std::back_inserter(text);
  fmt::format_to(out, "diagbox_sim report: target {}, {:.3f}s{}, {}\n", report.target,
                 Seconds(report.elapsed), report.interrupted ? " (interrupted)" : "",
                 report.Ok() ? "all answers 2xx" : "NOT all answers 2xx");
  // The widths must match those of the rows below. There the unit takes part of the column:
  // elapsed is 8 digits wide plus "s" for 9, and rate is 10 plus "/s" for 12.
  fmt::format_to(out, "{:<20} {:>8} {:>10} {:>10} {:>12} {:>10} {:>8} {:>9} {:>12}  {}\n", "endpoint",
                 "requests", "items", "lines", "bytes sent", "bytes recv", "failures", "elapsed", "rate",
                 "answers");
  for (const auto& [endpoint, totals] : report.endpoints) {
    fmt::format_to(out, "{:<20} {:>8} {:>10} {:>10} {:>12} {:>10} {:>8} {:>8.3f}s {:>10.1f}/s  {}\n",
                   PathOf(endpoint), totals.requests, totals.items, totals.lines, totals.bytes_sent,
                   totals.bytes_received, totals.failures, Seconds(totals.elapsed), totals.Rate(),
                   StatusText(totals));
  }
  if (report.endpoints.empty()) text += "nothing was sent\n";
  return text;
}

std::string FormatJson(const Report& report) {
  platform::base::JsonWriter json;
  json.BeginObject();
  json.Key("target").String(report.target);
  // Formatted beforehand to fix the number of decimals and written raw, so it stays a JSON number
  // instead of a quoted string.
  json.Key("elapsed_s").Raw(fmt::format("{:.3f}", Seconds(report.elapsed)));
  json.Key("ok").Bool(report.Ok());
  json.Key("interrupted").Bool(report.interrupted);
  json.Key("endpoints").BeginArray();
  for (const auto& [endpoint, totals] : report.endpoints) {
    json.BeginObject();
    json.Key("path").String(PathOf(endpoint));
    json.Key("requests").Uint(totals.requests);
    json.Key("items").Uint(totals.items);
    json.Key("lines").Uint(totals.lines);
    json.Key("bytes_sent").Uint(totals.bytes_sent);
    json.Key("bytes_received").Uint(totals.bytes_received);
    json.Key("statuses").BeginObject();
    // JSON object keys must be strings, so status 200 seen three times becomes "200":3.
    for (const auto& [status, count] : totals.statuses) json.Key(fmt::format("{}", status)).Uint(count);
    json.EndObject();
    json.Key("failures").Uint(totals.failures);
    json.Key("elapsed_s").Raw(fmt::format("{:.3f}", Seconds(totals.elapsed)));
    json.Key("rate_per_s").Raw(fmt::format("{:.2f}", totals.Rate()));
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  return json.Take() + "\n";
}

}  // namespace diagbox_sim
