#include "app/vx_setup.hpp"

#include <optional>
#include <utility>

#include "platform/logging/log.hpp"
#include "platform/vx/messages/document.hpp"

namespace qel::app {

namespace base = platform::base;
namespace logging = platform::logging;
namespace vx = platform::vx::client;

namespace {

constexpr unsigned kStartupConsecutiveFailures = 1;
constexpr unsigned kConsecutiveFailures = 5;

// The start-up watcher: follows the client's state reports until the first Ready, keeping "VX" in step.
void WaitForVx(base::Channel<vx::ClientState>& states, platform::health::ReadinessCondition& vx_ready) {
  while (std::optional<vx::ClientState> state = states.Receive()) {
    logging::Debug("VX client state changed to {}, setting readiness accordingly", vx::String(*state));
    if (*state == vx::kClientStateNotReady) vx_ready.SetConditionState(false);
    if (*state == vx::kClientStateReady) break;
  }
  vx_ready.SetConditionState(true);
}

}  // namespace

VxClient SetupVxClient(std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry,
                       const vx::Config& config,
                       const std::shared_ptr<base::Channel<vx::Envelope>>& vx_channel,
                       platform::health::ReadinessCondition& vx_ready, SignalWatcher& signals) {
  // Capacity 1: the client drops reports that nobody has taken, so it never waits for this queue.
  auto states = std::make_unique<base::Channel<vx::ClientState>>(1);
  base::Result<std::unique_ptr<vx::Client>> created =
      vx::NewClient(std::move(registry), config, *vx_channel, states.get());
  if (!created) {
    logging::WithError(created.error()).Error("Cannot create VX client");
    return {};
  }
  std::unique_ptr<vx::Client> client = std::move(*created);
  client->Start();
  // Fails only for zero failures; the constant is one.
  (void)client->SetConsecutiveFailures(kStartupConsecutiveFailures);

  // Until the gateway is ready a termination signal ends the process; afterwards it means shutdown.
  signals.SetHandler([](int) { logging::Fatal("Shut down while waiting for VX to get ready"); });

  logging::Info("Waiting for VX to get ready to continue startup");
  vx_channel->Send(vx::Envelope{.path = "/v2/trainsystemsmonitoringdatameasurements",
                                .method = "PUT",
                                .message = platform::vx::messages::EmptyObject{},
                                .retry = true});
  WaitForVx(*states, vx_ready);

  signals.ClearHandler();
  logging::Debug("wait for VX has reported done");
  logging::Info("VX is ready, continuing startup");
  // Fails only for zero failures; the constant is five.
  (void)client->SetConsecutiveFailures(kConsecutiveFailures);
  return VxClient{.states = std::move(states), .client = std::move(client)};
}

}  // namespace qel::app
