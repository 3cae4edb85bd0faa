// Start-up's part of the VX gateway: creating the gateway client and waiting until the gateway has accepted
// a first request.
//
// SetupVxClient creates the client on the gateway queue, starts it with a circuit breaker that opens after
// one failure, queues the retrying probe (an empty JSON object PUT to the measurements path) and waits until
// the client reports Ready, setting the "VX" readiness condition as the reports come in. The wait has no
// time limit: while the gateway is unreachable the service keeps serving HTTP with "VX" not ready. A
// termination signal during the wait ends the process with status 1 ("Shut down while waiting for VX to
// get ready"). Afterwards the breaker opens after 5 failures again.
//
// Called once, on the entry point's thread; the returned client is stopped at shutdown.
#pragma once

#include <memory>

#include "app/signals.hpp"
#include "platform/base/channel.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/health/readiness.hpp"
#include "platform/vx/client/client.hpp"
#include "platform/vx/client/config.hpp"
#include "platform/vx/client/envelope.hpp"

namespace qel::app {

// The running client with the state queue it reports to (declared first, so that it outlives the client).
struct VxClient {
  std::unique_ptr<platform::base::Channel<platform::vx::client::ClientState>> states;
  std::unique_ptr<platform::vx::client::Client> client;
};

// The started client once the gateway is ready; an empty one when the client cannot be created (logged as
// "Cannot create VX client"). State reports after the wait are dropped by the client (nobody reads them).
// The client counts into `registry`.
VxClient SetupVxClient(
    std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry,
    const platform::vx::client::Config& config,
    const std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>>& vx_channel,
    platform::health::ReadinessCondition& vx_ready, SignalWatcher& signals);

}  // namespace qel::app
