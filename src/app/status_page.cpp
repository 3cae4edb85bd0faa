/*
 * Gathers the state of the service into one ServiceStatus value and renders it as JSON or as lines
 * of text. The handler that Route registers calls Gather for each request and passes the result to
 * StatusJson or StatusText, so rendering works on a finished copy and touches no running part.
 * Attach may replace the part pointers from another thread meanwhile: Gather copies them under
 * mutex_ and reads the parts after letting it go. The overall verdict rests on AmqpHealthy and
 * VxHealthy alone; readiness, streams and measurements are shown but do not change it.
 */
#include "app/status_page.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "platform/base/json_writer.hpp"
#include "platform/base/time_text.hpp"
#include "platform/chainmonitoring/tsb/tsb.hpp"
#include "platform/health/readiness.hpp"
#include "platform/health/route_group.hpp"

namespace qel::app {
namespace {

namespace tsb = platform::chainmonitoring::tsb;
using platform::amqp::ConnectionStatus;
using TimePoint = ServiceStatus::TimePoint;

// The kinds of message the service counts ashore ("<kind>_sent_ok" and "<kind>_sent_nok" under
// "ToZANT_AMQP").
constexpr std::array<std::string_view, 4> kAmqpKinds = {"events", "measurements", "counters", "openevents"};

// The default time point, the clock's epoch, stands for "has not happened" throughout
// ServiceStatus; without this test it would be printed as a date in 1970.
std::string Time(TimePoint time) {
  if (time == TimePoint()) return "never";
  return platform::base::FormatRfc3339(time, platform::base::Zone::kUtc);
}

// Idle and any value outside the listed ones end up as "closed".
std::string_view StreamState(streams::Status status) {
  switch (status) {
    case streams::kStatusActive:
      return "open";
    case streams::kStatusFailed:
      return "failed";
    case streams::kStatusIdle:
      break;
  }
  return "closed";
}

// "3 d 4 h", "2 h 5 min", "4 min 12 s", "9 s".
std::string Uptime(std::chrono::seconds up) {
  // Each unit is floored from what the larger ones leave, and only the two largest are shown.
  // 93784 s splits into 1 d, 2 h, 3 min and 4 s and gives "1 d 2 h"; 252 s gives "4 min 12 s".
  const auto days = std::chrono::floor<std::chrono::days>(up);
  const auto hours = std::chrono::floor<std::chrono::hours>(up - days);
  const auto minutes = std::chrono::floor<std::chrono::minutes>(up - days - hours);
  const auto seconds = up - days - hours - minutes;
  if (days.count() > 0) return fmt::format("{} d {} h", days.count(), hours.count());
  if (hours.count() > 0) return fmt::format("{} h {} min", hours.count(), minutes.count());
  if (minutes.count() > 0) return fmt::format("{} min {} s", minutes.count(), seconds.count());
  return fmt::format("{} s", seconds.count());
}

// Both times come from the system clock, which can be set back while the service runs; the lower
// bound of 0 keeps the uptime from going negative then.
std::chrono::seconds UpFor(const ServiceStatus& status) {
  return std::max(std::chrono::seconds(0),
                  std::chrono::floor<std::chrono::seconds>(status.now - status.started));
}

// Writes null where the text page says "never", so a JSON reader need not know that word.
void WriteTime(platform::base::JsonWriter& json, std::string_view key, TimePoint time) {
  json.Key(key);
  if (time == TimePoint()) {
    json.Null();
  } else {
    json.String(Time(time));
  }
}

// The object is written even when AMQP is off, then with "enabled" false and "healthy" true and
// nothing else, so readers must expect the other keys to be absent.
void WriteAmqp(platform::base::JsonWriter& json, const ServiceStatus& status) {
  json.Key("amqp")
      .BeginObject()
      .Key("enabled")
      .Bool(status.amqp.has_value())
      .Key("healthy")
      .Bool(status.AmqpHealthy());
  if (const std::optional<ConnectionStatus>& amqp = status.amqp) {
    json.Key("state").String(platform::amqp::StateName(amqp->state)).Key("endpoint").String(amqp->endpoint);
    WriteTime(json, "since", amqp->since);
    json.Key("last_error");
    if (amqp->last_error.empty()) {
      json.Null();
    } else {
      json.String(amqp->last_error);
    }
    // The time is tied to the error text: with no error recorded it is null, whatever
    // last_error_at holds.
    WriteTime(json, "last_error_at", amqp->last_error.empty() ? TimePoint() : amqp->last_error_at);
    json.Key("kept").Uint(amqp->kept).Key("addresses").BeginArray();
    for (const ConnectionStatus::Address& address : amqp->addresses) {
      json.BeginObject()
          .Key("address")
          .String(address.address)
          .Key("kept")
          .Uint(address.kept)
          .Key("sent")
          .Uint(address.sent)
          .Key("failed")
          .Uint(address.failed)
          .EndObject();
    }
    json.EndArray().Key("dropped").BeginObject();
    // The causes become the keys of the object, so which keys appear depends on what the
    // connection reports.
    for (const auto& [cause, count] : amqp->dropped) json.Key(cause).Uint(count);
    json.EndObject().Key("messages").BeginObject();
    // These are the service's own counts by kind of message, separate from the connection's counts
    // by address above.
    for (const auto& [kind, counts] : status.amqp_kinds) {
      json.Key(kind)
          .BeginObject()
          .Key("sent")
          .Uint(counts.sent)
          .Key("failed")
          .Uint(counts.failed)
          .EndObject();
    }
    json.EndObject();
  }
  json.EndObject();
}

// Follows the same pattern as WriteAmqp: when VX is off, only "enabled" and "healthy" are written.
void WriteVx(platform::base::JsonWriter& json, const ServiceStatus& status) {
  json.Key("vx")
      .BeginObject()
      .Key("enabled")
      .Bool(status.vx.has_value())
      .Key("healthy")
      .Bool(status.VxHealthy());
  if (const std::optional<platform::vx::client::ClientStatus>& vx = status.vx) {
    json.Key("breaker")
        .String(vx->breaker)
        .Key("queued")
        .Uint(vx->queued)
        .Key("sent")
        .Uint(vx->sent)
        .Key("failed")
        .Uint(vx->failed)
        .Key("dropped")
        .Uint(vx->dropped);
  }
  json.EndObject();
}

}  // namespace

// An output that is off counts as healthy, so a service with the client disabled can still report
// "healthy". Any state other than connected, dialling included, does not.
bool ServiceStatus::AmqpHealthy() const {
  return !amqp || amqp->state == ConnectionStatus::State::kConnected;
}

// Compares the breaker's text, so a renamed state would turn the verdict unhealthy. The "not
// started" that Gather fills in matches neither word and therefore counts as unhealthy.
bool ServiceStatus::VxHealthy() const { return !vx || vx->breaker == "closed" || vx->breaker == "half-open"; }

// Builds the document in one pass; each helper writes its own key and closes the object it opens,
// so the nesting here stays balanced only if every BeginObject keeps its EndObject.
std::string StatusJson(const ServiceStatus& status) {
  platform::base::JsonWriter json;
  json.BeginObject().Key("version").String(status.version);
  WriteTime(json, "started", status.started);
  json.Key("uptime_seconds").Int(UpFor(status).count()).Key("healthy").Bool(status.Healthy());
  json.Key("ready").Bool(status.ready).Key("readiness_conditions").BeginObject();
  for (const auto& [name, ready] : status.readiness) json.Key(name).Bool(ready);
  json.EndObject();
  WriteAmqp(json, status);
  WriteVx(json, status);
  json.Key("streams").BeginObject();
  for (const ServiceStatus::Stream& stream : status.streams) {
    json.Key(stream.name).BeginObject().Key("state").String(stream.state);
    WriteTime(json, "since", stream.since);
    json.Key("lines").Uint(stream.lines).Key("errors").Uint(stream.errors).EndObject();
  }
  json.EndObject().Key("measurements").BeginObject().Key("enabled").Bool(status.measurements);
  // Without measurements the object holds "enabled" alone, since the time and the count would mean
  // nothing.
  if (status.measurements) {
    WriteTime(json, "last_cycle", status.last_cycle);
    json.Key("cycles_skipped").Uint(status.cycles_skipped);
  }
  json.EndObject().EndObject();
  return json.Text();
}

// Renders the same status for a person: an output that is off gets a line saying so, and details
// such as the last error appear only when there are some.
std::string StatusText(const ServiceStatus& status) {
  std::string text = fmt::format("qel_kvor {}, up {} (since {}): {}\n", status.version, Uptime(UpFor(status)),
                                 Time(status.started), status.Healthy() ? "healthy" : "NOT HEALTHY");
  // The conditions are joined with commas, for example "a yes, b no"; the separator is left out
  // while the text is still empty.
  std::string conditions;
  for (const auto& [name, ready] : status.readiness) {
    conditions += fmt::format("{}{} {}", conditions.empty() ? "" : ", ", name, ready ? "yes" : "no");
  }
  text += fmt::format("Ready: {} ({})\n", status.ready ? "yes" : "no", conditions);

  if (const std::optional<ConnectionStatus>& amqp = status.amqp) {
    text += fmt::format("AMQP: {} ({}) since {}, {} kept\n", platform::amqp::StateName(amqp->state),
                        amqp->endpoint, Time(amqp->since), amqp->kept);
    if (!amqp->last_error.empty()) {
      text += fmt::format("  last error at {}: {}\n", Time(amqp->last_error_at), amqp->last_error);
    }
    for (const ConnectionStatus::Address& address : amqp->addresses) {
      text += fmt::format("  {}: {} sent, {} failed, {} kept\n", address.address, address.sent,
                          address.failed, address.kept);
    }
    for (const auto& [cause, count] : amqp->dropped)
      text += fmt::format("  dropped ({}): {}\n", cause, count);
  } else {
    text += "AMQP: off\n";
  }
  if (const std::optional<platform::vx::client::ClientStatus>& vx = status.vx) {
    text += fmt::format("VX: breaker {}, {} queued, {} sent, {} failed, {} dropped\n", vx->breaker,
                        vx->queued, vx->sent, vx->failed, vx->dropped);
  } else {
    text += "VX: off\n";
  }
  // A stream whose handler is not attached has no entry, so it gets no line here, unlike the
  // outputs, which are shown as "off".
  for (const ServiceStatus::Stream& stream : status.streams) {
    text += fmt::format("Diagbox {} stream: {} since {}, {} lines, {} errors\n", stream.name, stream.state,
                        Time(stream.since), stream.lines, stream.errors);
  }
  if (status.measurements) {
    text += fmt::format("Measurements: last cycle {}, {} cycles skipped\n", Time(status.last_cycle),
                        status.cycles_skipped);
  } else {
    text += "Measurements: off\n";
  }
  return text;
}

StatusPage::StatusPage(std::string version) : version_(std::move(version)) {}

// Replaces the whole set at once: a part left null in `sources` is no longer shown, even if an
// earlier call had given it.
void StatusPage::Attach(StatusSources sources) {
  platform::base::MutexLock lock(mutex_);
  sources_ = sources;
}

// Runs on the thread that serves the request. The parts are read one after another, so figures
// from different parts may be a moment apart.
ServiceStatus StatusPage::Gather(const platform::health::ReadinessConditions& readiness) const {
  ServiceStatus status{.version = version_, .started = started_, .now = std::chrono::system_clock::now()};
  status.readiness = readiness.States();
  status.ready = readiness.AllReady();

  // Only the pointers are copied under the lock. Reading the parts outside it keeps Attach from
  // waiting on them, but it also means that a part must stay alive until a Gather already under
  // way is done, not just until the next Attach.
  const StatusSources parts = [&] {
    platform::base::MutexLock lock(mutex_);
    return sources_;
  }();
  // Without a registry every count reads 0, so the page can be served before the parts are
  // attached.
  auto rate = [&](const std::string& title, const std::string& subtitle) -> std::uint64_t {
    return parts.registry != nullptr ? parts.registry->RateValue(title, subtitle) : 0;
  };
  if (parts.amqp != nullptr) {
    status.amqp = parts.amqp->Status();
    const std::string title = tsb::GetName(tsb::kPrefixToZant, {"AMQP"});
    // The counters are found by name: "events" reads "events_sent_ok" and "events_sent_nok". The
    // names must match those under which the service counts.
    for (std::string_view kind : kAmqpKinds) {
      const std::string name(kind);
      status.amqp_kinds.emplace_back(name, ServiceStatus::Counts{.sent = rate(title, name + "_sent_ok"),
                                                                 .failed = rate(title, name + "_sent_nok")});
    }
  }
  if (parts.vx != nullptr) {
    status.vx = parts.vx->Status();
  } else if (parts.vx_enabled) {
    // Configured but not running yet: an entry is made up so that the page shows VX as enabled and
    // unhealthy instead of off.
    status.vx = platform::vx::client::ClientStatus{.breaker = "not started"};
  }
  const std::string diagbox = tsb::GetName(tsb::kPrefixFromRs, {"Diagbox"});
  // State and time come from the handler, the counts from the registry under the stream's name,
  // such as "events_received_ok".
  auto add_stream = [&](std::string name, streams::StreamStatus::Now now) {
    status.streams.push_back({.name = name,
                              .state = std::string(StreamState(now.status)),
                              .since = now.since,
                              .lines = rate(diagbox, name + "_received_ok"),
                              .errors = rate(diagbox, name + "_received_nok")});
  };
  if (parts.events != nullptr) add_stream("events", parts.events->CurrentStatus());
  if (parts.variables != nullptr) add_stream("variables", parts.variables->CurrentStatus());
  // A null sender leaves `measurements` false, and both renderings then leave out the cycle
  // figures.
  if (parts.measurements != nullptr) {
    status.measurements = true;
    status.last_cycle = parts.measurements->LastCycle();
    status.cycles_skipped =
        rate(tsb::GetName(tsb::kPrefixToZant, {"Measurements"}), "measurement_cycles_skipped");
  }
  return status;
}

void StatusPage::Route(platform::health::Router& router) {
  platform::health::RouteGroup group = platform::health::NewRouteGroup();
  // The middleware has to be there for the handler below, which takes the readiness conditions
  // from the request's context.
  group.WithMiddleware({router.ReadinessMiddleware()});
  group.WithHandlerFunc(
      std::string(kStatusPath), "GET", "statusz",
      [this](platform::http::ResponseWriter& writer, platform::http::Request& request) {
        const ServiceStatus status = Gather(platform::health::GetReadinessConditionsFromCtx(request));
        // Looks for the text anywhere in the request target, so other parameters may stand before
        // or after it; without it the answer is JSON.
        const bool text = request.Target().find("format=text") != std::string_view::npos;
        writer.Header().Set("Content-Type", text ? "text/plain; charset=utf-8" : "application/json");
        writer.Header().Set("Qel-Healthy", status.Healthy() ? "true" : "false");
        // The status is 200 even when the service is unhealthy, because PrintServiceStatus treats
        // any other status as a failed request and prints no page. The verdict travels in
        // Qel-Healthy, set beforehand since headers have to be in place when the status is
        // written.
        writer.WriteHeader(200);
        // A failed write means the connection is gone; the server notices it on its own.
        (void)writer.Write(text ? StatusText(status) : StatusJson(status));
      });
  // The group has its route and the route its handler: registering it cannot fail.
  (void)router.RegisterGroup(group);
}

}  // namespace qel::app
