/*
 * Starts a complete HTTP server inside the fuzz process and takes it down again. The constructor
 * works from the inside out: queues and the threads that empty them, then the handlers that share
 * those queues, then the router, and last the server with its own serving thread. It returns only
 * once the port is known, so a caller can connect at once. The destructor cannot simply reverse
 * this, because request threads may still be waiting on queues the handlers use.
 */
#include "live_service.hpp"

#include <chrono>
#include <string>

#include "app/http_service.hpp"
#include "app/routes.hpp"
#include "fuzz_check.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/health/router.hpp"
#include "service/counter/counter_handler.hpp"
#include "service/diagbox/configuration_handler.hpp"
#include "service/masterdata/master_data_source.hpp"
#include "service/streams/event_stream.hpp"
#include "service/streams/variable_stream.hpp"

namespace qel::fuzz {
namespace {

constexpr std::string_view kServiceName = "qel_kvor";
constexpr auto kTimeout = std::chrono::seconds(2);

std::string RollingStockNumber() { return "1234"; }

}  // namespace

template <class T>
void LiveService::Drain(std::shared_ptr<platform::base::Channel<T>> channel) {
  // The lambda holds its own share of the channel, so the queue lives at least as long as the loop
  // that reads it; received items are dropped.
  drains_.emplace_back([channel = std::move(channel)](std::stop_token stop) {
    while (channel->Receive(stop)) {
    }
  });
}

LiveService::LiveService()
    : events_(std::make_shared<platform::base::Channel<streams::Event>>(10)),
      measurements_(std::make_shared<platform::base::Channel<measurements::Measurement>>(10)),
      variable_status_(std::make_shared<platform::base::Channel<streams::Status>>(1)) {
  Drain(events_);
  Drain(measurements_);
  Drain(variable_status_);

  platform::chainmonitoring::ChainMonitoringConfig monitoring;
  monitoring.service = std::string(kServiceName);
  monitoring.spool_directory = "/nonexistent";
  registry_->WithConfig(monitoring);

  auto master_data = masterdata::NewMasterDataSource({std::string(QEL_SOURCE_DIR) + "/deploy/masterdata"});
  auto configuration = std::make_shared<diagbox::ConfigurationHandler>(std::move(master_data), false,
                                                                       [] { return std::string("KVOR_5"); });
  open_events_ = std::make_shared<openevents::OpenEventsHandler>(registry_, std::string(kServiceName),
                                                                 nullptr, nullptr, &RollingStockNumber);
  app::DiagboxHandlers handlers{
      .configuration = configuration,
      .event_stream = std::make_shared<streams::EventStreamHandler>(registry_, events_, nullptr, nullptr),
      .counters = std::make_shared<counter::CounterHandler>(
          registry_, nullptr, configuration, nullptr,
          std::vector<platform::amqp::enumeration_files::EnumerationV1>{}, &RollingStockNumber),
      .open_events = open_events_,
      .variables =
          std::make_shared<streams::VariableStreamHandler>(registry_, measurements_, variable_status_),
  };

  const std::shared_ptr<platform::health::Router> router =
      platform::health::NewRouter(std::string(kServiceName));
  const platform::base::Result<void> routed = app::SetupHttpRoutes(*router, registry_, handlers);
  QEL_FUZZ_CHECK(routed.has_value(), routed.error().Text());

  config::ServiceEndpointConfig endpoint;
  endpoint.header_timeout = kTimeout;
  endpoint.body_timeout = kTimeout;
  platform::base::Result<platform::http::ServerOptions> options = app::HttpServerOptions(endpoint);
  QEL_FUZZ_CHECK(options.has_value(), options.error().Text());
  // Port 0 lets the system pick a free port, so several fuzz processes can run side by side; the
  // number is read back from Address() below.
  server_ = std::make_unique<platform::http::Server>("127.0.0.1:0", router, *std::move(options));
  // The result is dropped here; a server that fails to start shows up as the failed wait below.
  serving_ = std::thread([this] { (void)server_->ListenAndServe(); });
  QEL_FUZZ_CHECK(server_->WaitUntilListening(std::chrono::seconds(10)), "the server does not listen");
  const std::string address = server_->Address();
  port_ = std::stoi(address.substr(address.rfind(':') + 1));
}

LiveService::~LiveService() {
  // Close has to come before the join, which otherwise waits on ListenAndServe for good, and
  // server_ must stay alive until that thread, which uses it, is gone.
  server_->Close();
  serving_.join();
  // Handlers still waiting on a queue wake up and end; then the server's request threads can be joined.
  events_->Close();
  measurements_->Close();
  variable_status_->Close();
  server_.reset();
  open_events_->Stop();
  drains_.clear();  // each drain ends at its closed queue and is joined here
}

}  // namespace qel::fuzz
