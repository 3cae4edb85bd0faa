// The service's two outbound peers as the benchmarks deploy it: the AMQP test peer (a Node.js child
// process) and an in-process fake gateway answering 200.
//
// Owned by one thread of the benchmark; both stop when it is destroyed.
#pragma once

#include <string>

#include "platform/base/error.hpp"
#include "process/service.hpp"
#include "testing/amqp_peer.hpp"
#include "testing/fake_gateway.hpp"

namespace qel::bench {

struct Peers {
  testing::AmqpPeer amqp;
  platform::vx::client::testing::FakeGateway gateway;

  // Starts the AMQP peer and checks that the gateway listens.
  platform::base::Result<void> Start() {
    if (const std::string error = amqp.Start(); !error.empty()) return platform::base::Fail(error);
    if (!gateway.Listening()) return platform::base::Fail("the fake gateway does not listen");
    return {};
  }

  // Service options with both clients on, talking to these peers, and `variables` enumerated variables.
  ServiceOptions Both(int variables) {
    return {.gateway_port = gateway.Port(), .amqp_url = amqp.Url(), .variables = variables};
  }
};

}  // namespace qel::bench
