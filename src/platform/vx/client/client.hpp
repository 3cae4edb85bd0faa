// Client: the VX gateway client. Senders anywhere in the service put Envelopes on one shared queue; the
// client's single task takes them one at a time, serialises the document, sends it to the gateway through
// a circuit breaker and, for envelopes that ask for it, retries once per timeout until the gateway accepts
// it. The client reports whether the gateway is reachable (its state) on an optional state queue.
//
// Delivery rules: a response below 500 counts as delivered (a 404 too; only 200 and 204 are accepted
// silently by the exchange); no response, a time-out, a 3xx answer or a status of 500 or more is a failure,
// and that many failures in a row (the threshold, 5 unless set) open the breaker, which then refuses every
// attempt at once for the configured open time before letting one attempt through. The state is Ready
// while the breaker is closed or half-open and Not Ready while it is open.
//
// Dropped documents: an envelope without the retry flag whose attempt failed (the breaker open included)
// is dropped and counted under "ToZANT_VX" as "<kind>_dropped" (DocumentKind of its path: events,
// measurements, counters, openevents). When the breaker closes again after having opened, one warning sums
// up the documents dropped since the gateway last accepted one: "17 documents dropped while the VX gateway
// was unavailable".
//
// State reports: only changes are reported, the first at the earliest Ready (the state starts Not Ready).
// They are queued with TrySend: when the state queue is full (start-up reads it only until the first
// Ready), the report is dropped, so that reporting never stalls the task.
//
// Ownership and threads: start-up owns the client, the envelope queue and the state queue, and keeps both
// queues alive until the client is stopped. The client shares ownership of the chain-monitoring registry
// it counts dropped documents in and, through its HTTP client, times exchanges in. Start and Stop are called
// by the owner's thread; the destructor stops the client. SetConsecutiveFailures and GetConsecutiveFailures
// may be called from any thread while the task runs. The task alone uses the breaker and the HTTP client.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/channel.hpp"
#include "platform/base/duration.hpp"
#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"
#include "platform/base/url.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/vx/client/circuit_breaker.hpp"
#include "platform/vx/client/config.hpp"
#include "platform/vx/client/envelope.hpp"
#include "platform/vx/client/http_client.hpp"

namespace platform::vx::client {

enum class ClientState : int {
  kClientStateNotReady = 0,
  kClientStateReady = 1,
};
using enum ClientState;

// "Not Ready", "Ready"; any other code "Unknown".
std::string_view String(ClientState state);

class Client;

// What the client tells an operator (the service's GET /statusz).
struct ClientStatus {
  std::string breaker{};      // StateText of the breaker after the last attempt ("closed" before any)
  std::size_t queued = 0;     // envelopes waiting in the queue
  std::uint64_t sent = 0;     // attempts the gateway took
  std::uint64_t failed = 0;   // attempts that failed, the breaker's refusals included
  std::uint64_t dropped = 0;  // documents dropped after a failed attempt
};

// A stopped client in state Not Ready with threshold 5, counting and timing in `registry` (not null),
// reading `queue` and reporting on `state_channel` (null: no reports). Fails with the error of
// config.GetUrl().
base::Result<std::unique_ptr<Client>> NewClient(std::shared_ptr<chainmonitoring::ChainMonitoring> registry,
                                                Config config, base::Channel<Envelope>& queue,
                                                base::Channel<ClientState>* state_channel);

class Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { Stop(); }

  // Logs "Starting VX client", creates the circuit breaker and the HTTP client and starts the task. Call
  // it once; later calls do nothing.
  void Start();

  // Signals the task to stop and waits until it has ended. The task ends when it next waits for an
  // envelope or between retries; a request in flight is not interrupted (its time limit bounds it).
  // Envelopes still queued are not sent. Idempotent. (The task also ends by itself, with the same log
  // line, once the queue is closed and drained.)
  void Stop();

  // The number of failures in a row that opens the breaker; it applies from the next failure on.
  // Error: "failures must be one or more" for 0.
  base::Result<void> SetConsecutiveFailures(std::uint32_t failures);
  std::uint32_t GetConsecutiveFailures() const;

  // The counts since start-up and the breaker's state. Any thread; reads atomics and the queue's size.
  ClientStatus Status() const;

 private:
  friend base::Result<std::unique_ptr<Client>> NewClient(std::shared_ptr<chainmonitoring::ChainMonitoring>,
                                                         Config, base::Channel<Envelope>&,
                                                         base::Channel<ClientState>*);

  Client(std::shared_ptr<chainmonitoring::ChainMonitoring> registry, Config config, base::Url base_url,
         base::Channel<Envelope>& queue, base::Channel<ClientState>* state_channel);

  // The task: takes envelopes until the stop signal (or the queue is closed and drained).
  void Run(std::stop_token stop);
  // Validates, serialises and sends one envelope under the retry rule.
  void Deliver(const std::stop_token& stop, const Envelope& envelope);
  // One attempt through the breaker; updates the state after it.
  base::Result<void> SendAttempt(const Envelope& envelope, const std::string& body);
  // Counts a document dropped after its failed attempt.
  void CountDropped(const Envelope& envelope);
  // Reports `state` when it differs from the current one and a state queue exists, then stores it.
  void SetState(ClientState state);
  void OnBreakerStateChange(std::string_view name, State from, State to);

  const std::shared_ptr<chainmonitoring::ChainMonitoring> registry_;
  const Config config_;
  const base::Url base_url_;
  base::Channel<Envelope>& queue_;
  base::Channel<ClientState>* const state_channel_;

  mutable base::Mutex mutex_;
  ClientState state_ GUARDED_BY(mutex_) = kClientStateNotReady;
  std::uint32_t circuit_breaker_consecutive_failures_ GUARDED_BY(mutex_) = 5;

  // Created by Start; used by the task only.
  std::unique_ptr<CircuitBreaker> breaker_;
  std::unique_ptr<HttpClient> http_;
  // Documents dropped since the gateway last accepted one; used by the task only (the breaker's
  // notifications run on the task's thread, inside its calls).
  std::uint64_t dropped_during_outage_ = 0;
  // For Status: written by the task, read from any thread; relaxed, they publish nothing else.
  std::atomic<State> breaker_state_{State::kClosed};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<std::uint64_t> dropped_{0};

  std::stop_source stop_;  // the stop signal, which Stop triggers even before Start
  bool started_ = false;   // owner's thread only
  std::thread task_;       // owner's thread only; joined by Stop
};

}  // namespace platform::vx::client
