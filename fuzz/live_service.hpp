// LiveService: the service's HTTP intake as start-up wires it, for the HTTP fuzz target. The real server
// with the service's limits serves the real route table (SetupHttpRoutes) on a health router, with every
// Diagbox handler built the way start-up builds it, but with settings fit for a test: master data from the
// example directory, no gateway and no AMQP connection (their outputs are skipped), a fixed train identity,
// and short head and body time-outs. Tasks of its own take everything the stream handlers queue, so that no
// handler ever blocks on a full queue.
//
// One per process, created on first use from the fuzz target's thread; its destructor (at exit) closes the
// server and stops and joins every thread it started. Port may be called from any thread.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "platform/base/channel.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/http/server.hpp"
#include "service/measurements/measurement.hpp"
#include "service/openevents/open_events_handler.hpp"
#include "service/streams/event.hpp"
#include "service/streams/status.hpp"

namespace qel::fuzz {

class LiveService {
 public:
  LiveService();
  ~LiveService();
  LiveService(const LiveService&) = delete;
  LiveService& operator=(const LiveService&) = delete;

  // The loopback port the server listens on.
  int Port() const { return port_; }

 private:
  template <class T>
  void Drain(std::shared_ptr<platform::base::Channel<T>> channel);

  // Counts the timed requests; never started, so nothing is written. First: it outlives the handlers.
  const std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry_ =
      std::make_shared<platform::chainmonitoring::ChainMonitoring>();
  std::shared_ptr<platform::base::Channel<streams::Event>> events_;
  std::shared_ptr<platform::base::Channel<measurements::Measurement>> measurements_;
  std::shared_ptr<platform::base::Channel<streams::Status>> variable_status_;
  std::shared_ptr<openevents::OpenEventsHandler> open_events_;
  std::vector<std::jthread> drains_;  // one per queue, each taking its queue's items until it is closed
  std::unique_ptr<platform::http::Server> server_;
  std::thread serving_;  // runs server_->ListenAndServe until Close
  int port_ = 0;
};

}  // namespace qel::fuzz
