/*
 * Carries envelopes from the queue to the gateway on one thread: Run receives, Deliver checks and
 * serialises and then loops over attempts, and SendAttempt passes each attempt through the breaker
 * and publishes the result. The breaker calls back into OnBreakerStateChange and the threshold
 * getter on that same thread, in the middle of an attempt. Other threads touch only the threshold
 * and the reported state, guarded by mutex_, and the atomics and queue size behind Status.
 */
#include "platform/vx/client/client.hpp"

#include <optional>
#include <utility>

#include "platform/base/stop_wait.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/chainmonitoring/tsb/tsb.hpp"
#include "platform/logging/log.hpp"

namespace platform::vx::client {
namespace {

// The gateway's name in log lines and in the breaker's notifications.
constexpr std::string_view kName = "VX";

}  // namespace

std::string_view String(ClientState state) {
  switch (state) {
    case kClientStateNotReady:
      return "Not Ready";
    case kClientStateReady:
      return "Ready";
  }
  return "Unknown";
}

base::Result<std::unique_ptr<Client>> NewClient(std::shared_ptr<chainmonitoring::ChainMonitoring> registry,
                                                Config config, base::Channel<Envelope>& queue,
                                                base::Channel<ClientState>* state_channel) {
  // Has to run before config is moved into the constructor call below; a bad URL fails here,
  // before a client exists.
  auto url = config.GetUrl();
  if (!url) return base::Fail(url.error());
  // The constructor is private, so std::make_unique could not reach it; this friend function calls
  // new itself.
  return std::unique_ptr<Client>(
      new Client(std::move(registry), std::move(config), std::move(*url), queue, state_channel));
}

Client::Client(std::shared_ptr<chainmonitoring::ChainMonitoring> registry, Config config, base::Url base_url,
               base::Channel<Envelope>& queue, base::Channel<ClientState>* state_channel)
    : registry_(std::move(registry)),
      config_(std::move(config)),
      base_url_(std::move(base_url)),
      queue_(queue),
      state_channel_(state_channel) {}

void Client::Start() {
  if (started_) return;
  started_ = true;
  logging::Info("Starting {} client", kName);
  // The threshold is read through a callback at each failure, so a new value reaches the running
  // breaker. That callback locks mutex_ while the breaker's own mutex is held, so code holding
  // mutex_ must not call into the breaker. The max_requests of 0 becomes 1: one successful probe
  // closes it.
  breaker_ = std::make_unique<CircuitBreaker>(Settings{
      .name = std::string(kName),
      .max_requests = 0,
      .interval = base::Duration::zero(),
      .timeout = config_.GetCircuitBreakerTimeout(),
      .ready_to_trip =
          [this](const Counts& counts) { return counts.consecutive_failures >= GetConsecutiveFailures(); },
      .on_state_change = [this](std::string_view name, State from,
                                State to) { OnBreakerStateChange(name, from, to); },
  });
  http_ = std::make_unique<HttpClient>(
      registry_, config_.GetTimeout(),
      chainmonitoring::tsb::GetName(chainmonitoring::tsb::kPrefixToZant, {kName}));
  // Started last, because the task uses breaker_ and http_ without a lock. If Stop came first, the
  // token is already triggered and Run returns at its first check.
  task_ = std::thread([this, stop = stop_.get_token()] { Run(stop); });
}

void Client::Stop() {
  stop_.request_stop();
  // Not joinable before Start or after an earlier join, which makes repeated calls harmless.
  if (task_.joinable()) task_.join();
}

base::Result<void> Client::SetConsecutiveFailures(std::uint32_t failures) {
  if (failures == 0) return base::Fail("failures must be one or more");
  base::MutexLock lock(mutex_);
  circuit_breaker_consecutive_failures_ = failures;
  return {};
}

std::uint32_t Client::GetConsecutiveFailures() const {
  base::MutexLock lock(mutex_);
  return circuit_breaker_consecutive_failures_;
}

void Client::Run(std::stop_token stop) {
  for (;;) {
    // The stop signal first: Receive would hand out queued envelopes even after it.
    std::optional<Envelope> envelope;
    if (!stop.stop_requested()) envelope = queue_.Receive(stop);
    if (!envelope) {
      logging::Info("Shutting down {} client", kName);
      return;
    }
    Deliver(stop, *envelope);
  }
}

void Client::Deliver(const std::stop_token& stop, const Envelope& envelope) {
  // An envelope that fails here or in marshalling is only logged: it is neither retried nor
  // counted as dropped, even with the retry flag set.
  if (auto valid = envelope.Validate(); !valid) {
    logging::WithError(valid.error()).Error("Cannot validate envelope");
    return;
  }
  auto body = envelope.Marshal();
  if (!body) {
    logging::WithError(body.error()).Error("Cannot marshal message content");
    return;
  }
  const base::Duration delay = config_.GetTimeout();
  for (;;) {
    // A refusal by the open breaker fails like any other attempt, so a retrying envelope keeps
    // waiting and asking until a probe gets through. Envelopes queued behind it wait as well,
    // since there is one task.
    if (SendAttempt(envelope, *body)) return;
    if (!envelope.retry) {
      CountDropped(envelope);
      return;
    }
    logging::Trace("Retrying after {}", base::FormatDuration(delay));
    // A stop during the wait abandons the envelope without counting it as dropped.
    if (!base::WaitUnlessStopped(stop, delay)) return;
  }
}

base::Result<void> Client::SendAttempt(const Envelope& envelope, const std::string& body) {
  auto sent = breaker_->Execute([&]() -> base::Result<void> {
    ExchangeResult exchange = http_->Request(base_url_, envelope.method, envelope.path, body);
    // Any response below 500 means the gateway took the document, whatever it made of it.
    if (!exchange.result && exchange.status != 0 && exchange.status < 500) return {};
    // What remains is a plain success, an error with status 0, or an error with a status of 500 or
    // more.
    return exchange.result;
  });
  // Read after the attempt, so it includes a change the attempt caused: with threshold 5, the
  // fifth failure in a row already reads as open here.
  const State breaker_state = breaker_->GetState();
  breaker_state_.store(breaker_state, std::memory_order_relaxed);
  (sent ? sent_ : failed_).fetch_add(1, std::memory_order_relaxed);
  // Refusals are not logged, as each attempt during an outage would add a line. With threshold 5,
  // failures 1 to 4 warn; the fifth goes to Debug because OnBreakerStateChange has already logged
  // the opening as an error.
  if (!sent && !sent.error().Is(kErrOpenState)) {
    if (breaker_state == State::kClosed) {
      logging::WithError(sent.error()).Warn("Cannot send message to {}", kName);
    } else {
      logging::WithError(sent.error()).Debug("Cannot send message to {}", kName);
    }
  }
  // Documents dropped before the gateway answered again were reported one by one while the breaker
  // stayed closed; only an outage that opened it ends with a sum (OnBreakerStateChange).
  if (sent && breaker_state == State::kClosed) dropped_during_outage_ = 0;
  SetState(breaker_state == State::kOpen ? kClientStateNotReady : kClientStateReady);
  return sent;
}

void Client::CountDropped(const Envelope& envelope) {
  // This count restarts when the gateway recovers, while dropped_ runs on for Status.
  ++dropped_during_outage_;
  dropped_.fetch_add(1, std::memory_order_relaxed);
  chainmonitoring::Rate* rate =
      registry_->Rate(chainmonitoring::tsb::GetName(chainmonitoring::tsb::kPrefixToZant, {kName}),
                      DocumentKind(envelope.path) + "_dropped");
  if (rate != nullptr) rate->Increment();
}

// Loads each value separately, so the figures may come from slightly different moments.
ClientStatus Client::Status() const {
  return {.breaker = StateText(breaker_state_.load(std::memory_order_relaxed)),
          .queued = queue_.Size(),
          .sent = sent_.load(std::memory_order_relaxed),
          .failed = failed_.load(std::memory_order_relaxed),
          .dropped = dropped_.load(std::memory_order_relaxed)};
}

void Client::SetState(ClientState state) {
  base::MutexLock lock(mutex_);
  // The new state is stored even if TrySend finds the queue full, so a lost report is not repeated
  // until the state changes again.
  if (state_channel_ != nullptr && state != state_) state_channel_->TrySend(state);
  state_ = state;
}

// Runs with the breaker's mutex held, so it must use its arguments and never ask breaker_ for the
// state.
void Client::OnBreakerStateChange(std::string_view name, State from, State to) {
  logging::Trace("Current {} circuit breaker state: {}, previous circuit breaker state: {}", name,
                 StateText(to), StateText(from));
  breaker_state_.store(to, std::memory_order_relaxed);
  // Only the first opening is an error; reopening after a failed probe goes to Debug, so a long
  // outage does not repeat it.
  if (to == State::kOpen && from == State::kClosed) {
    logging::Error("{} circuit breaker has been opened, backing off", name);
  } else if (to == State::kOpen && from == State::kHalfOpen) {
    logging::Debug("{} circuit breaker has been opened, backing off", name);
  } else if (to == State::kHalfOpen && from == State::kOpen) {
    logging::Debug("{} circuit breaker has been half-opened, attempting to send", name);
  } else if (to == State::kClosed && (from == State::kOpen || from == State::kHalfOpen)) {
    logging::Info("{} circuit breaker has been closed, resuming sending", name);
    // Runs inside Execute, before SendAttempt resets the count. With threshold 5 and no retries,
    // the 5 failures that opened the breaker and 12 later refusals give 17 here.
    if (dropped_during_outage_ > 0) {
      logging::Warn("{} documents dropped while the {} gateway was unavailable", dropped_during_outage_,
                    name);
      dropped_during_outage_ = 0;
    }
  }
}

}  // namespace platform::vx::client
