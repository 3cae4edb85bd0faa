// The fixture of the end-to-end tests: the real service binary between a Diagbox played by the test (raw
// HTTP), a fake VX gateway (a real HTTP server that records what it gets) and the AMQP test peer (rhea, a
// child process that records every message with its exact AMQP types). Each test gets its own temporary
// directory, ports, gateway and peer, so tests may run in parallel.
//
// The service runs as unit 1234 of type KVOR, subtype KVOR_5, in the fixed zone UTC+1 (TZ=CET-1, which
// needs no zone database), so that local times in messages carry the offset +01:00 and times taken from
// the Diagbox end in Z.
//
// Used by one test thread. Every wait polls with a deadline; nothing sleeps to synchronise.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e_amqp_records.hpp"
#include "e2e_times.hpp"
#include "service_test_fixture.hpp"
#include "testing/amqp_peer.hpp"
#include "testing/fake_gateway.hpp"
#include "testing/http_client.hpp"
#include "testing/process.hpp"

namespace qel::testing::e2e {

using platform::vx::client::testing::FakeGateway;
using platform::vx::client::testing::ReceivedRequest;

// The gateway's paths and the addresses ashore of unit 1234.
inline constexpr std::string_view kEventsPath = "/v2/trainsystemsmonitoringdataconditionmonitoringevents";
inline constexpr std::string_view kMeasurementsPath = "/v2/trainsystemsmonitoringdatameasurements";
inline constexpr std::string_view kCountersPath = "/v2/trainsystemsmonitoringdataperformancecounters";
inline constexpr std::string_view kOpenEventsPath = "/v1/trainsystemsmonitoringdataopenevents";
inline constexpr std::string_view kEventsAddress = "pubsub/zant/toshore/1234/qel/events/v1";
inline constexpr std::string_view kMeasurementsAddress = "pubsub/zant/toshore/1234/qel/measurements/v1";
inline constexpr std::string_view kCountersAddress = "pubsub/zant/toshore/1234/qel/counters/v1";

// The start-up probe: the gateway gets it on the measurements path before anything else.
inline constexpr std::string_view kProbeBody = "{}";

// One enumeration file of the `enumerations` section, written into the test's directory.
struct EnumerationFile {
  std::string name;
  std::string qel_type;  // "measurements" or "counters"
  std::string contents;
};

// An enumeration file's YAML text with the given identifier and the YAML list of its fields.
inline std::string EnumerationYaml(std::string_view identifier, std::string_view fields) {
  return "version: \"1.0.0\"\nheader:\n  identifier: " + std::string(identifier) +
         "\n  rollingstock: kvor\n  version: \"3\"\nfields:\n" + std::string(fields);
}

// The loader needs a valid file of each kind before it hands out either kind: these are the defaults.
inline EnumerationFile DefaultCounterFile() {
  return {"counters.yml", "counters", EnumerationYaml("kvor_counters", "  - name: a\n    type: uint\n")};
}
inline EnumerationFile DefaultMeasurementFile() {
  return {"measurements.yml", "measurements",
          EnumerationYaml("kvor_measurements", "  - name: MPU_CDateTimeSec\n    type: ulong\n")};
}

// What a test changes in the service's configuration and surroundings.
struct ServiceSetup {
  bool vx = true;
  bool amqp = true;
  std::string measurements = "0s";  // intervals.measurements
  std::optional<int> event_contexts_per_interval;
  std::string vx_timeout = "200ms";
  std::string breaker_timeout = "300ms";
  std::optional<std::string> toggles;  // contents of the feature-toggle file; none: no file configured
  std::vector<EnumerationFile> enumerations = {DefaultMeasurementFile(), DefaultCounterFile()};
  std::string log_level = "debug";
  std::string amqp_url;            // empty: the test peer's
  int vx_port = 0;                 // 0: the fake gateway's
  int outage_buffer = 0;           // amqp.outage_buffer
  std::string outage_buffer_file;  // amqp.outage_buffer_file; empty: none
  std::string address_template;    // amqp.address_template; empty: the default
};

// One Diagbox stream: a chunked POST that stays open while the test writes lines into it.
class DiagboxStream {
 public:
  DiagboxStream(int port, std::string_view path) : client_(LoopbackAddress(port)) {
    open_ = client_.Connected() &&
            client_.Send("POST " + std::string(path) +
                         " HTTP/1.1\r\nHost: diagbox\r\nTransfer-Encoding: chunked\r\n\r\n");
  }

  bool Open() const { return open_; }

  // Writes `data` as one chunk.
  bool Send(std::string_view data) {
    std::ostringstream chunk;
    chunk << std::hex << data.size() << "\r\n" << data << "\r\n";
    return client_.Send(chunk.str());
  }

  // Ends the body and returns the status of the answer (0 when none came).
  int Finish() {
    if (!client_.Send("0\r\n\r\n")) return 0;
    return client_.ReadResponse().status;
  }

  // The status of the answer that ends the stream, for streams that the service ends itself.
  int Answer() { return client_.ReadResponse().status; }

  bool ServerClosed() { return client_.ServerClosed(); }

 private:
  Client client_;
  bool open_ = false;
};

// ---- The fixture ----

class EndToEndTest : public ServiceTest {
 protected:
  // The environment of every service the fixture starts.
  static std::map<std::string, std::string> Environment() {
    return {{"ZANT_RSU_TSB_SUBTYPE", "KVOR_5"}, {"TZ", "CET-1"}};
  }

  // Starts the peer (when AMQP is on), writes the files of `setup`, starts the service and waits until it
  // has started. The gateway answers 200 unless the test said otherwise before.
  ::testing::AssertionResult StartService(const ServiceSetup& setup,
                                          std::map<std::string, std::string> env = {}) {
    if (setup.amqp && setup.amqp_url.empty()) {
      if (std::string failed = peer_.Start(); !failed.empty()) {
        return ::testing::AssertionFailure() << "AMQP test peer: " << failed;
      }
    }
    if (!gateway_.Listening()) return ::testing::AssertionFailure() << "the fake gateway does not listen";
    LaunchService(setup, std::move(env));
    if (!service_->WaitForStdout("Started qel_kvor")) {
      return ::testing::AssertionFailure() << "the service did not start:\n" << service_->Stdout();
    }
    return ::testing::AssertionSuccess();
  }

  // Starts the service without waiting for it (the peer must have been started already when wanted).
  void LaunchService(const ServiceSetup& setup, std::map<std::string, std::string> env = {}) {
    port_ = FreePort();
    std::filesystem::create_directories(Spool());
    std::filesystem::create_directories(MasterData());
    for (const EnumerationFile& file : setup.enumerations)
      dir_.Write("enumerations/" + file.name, file.contents);
    std::map<std::string, std::string> environment = Environment();
    for (auto& [name, value] : env) environment[name] = value;
    service_ = Start(Config(setup), environment);
  }

  // Sends SIGTERM and expects the ordered shutdown with status 0.
  ::testing::AssertionResult StopService() {
    service_->Signal(SIGTERM);
    const int status = service_->ExitCode();
    if (status != 0) return ::testing::AssertionFailure() << "exit status " << status << "\n" << Stdout();
    if (Stdout().find("msg=\"Shutting down\"") == std::string::npos) {
      return ::testing::AssertionFailure() << "no shutdown logged\n" << Stdout();
    }
    return ::testing::AssertionSuccess();
  }

  std::string Config(const ServiceSetup& setup) const {
    std::string yaml =
        "logging:\n  default_level: " + setup.log_level + "\n  stdout_level: " + setup.log_level +
        "\nvx:\n  host: 127.0.0.1\n  port: " +
        std::to_string(setup.vx_port != 0 ? setup.vx_port : gateway_.Port()) +
        "\n  timeout: " + setup.vx_timeout + "\n  circuit_breaker_timeout: " + setup.breaker_timeout +
        "\namqp:\n  url: " + (setup.amqp_url.empty() ? peer_.Url() : setup.amqp_url) +
        "\n  outage_buffer: " + std::to_string(setup.outage_buffer) + "\n  outage_buffer_file: \"" +
        setup.outage_buffer_file + "\"" +
        (setup.address_template.empty() ? "" : "\n  address_template: \"" + setup.address_template + "\"") +
        "\nfeatures:\n  vx_client_disabled: " + (setup.vx ? "false" : "true") +
        "\n  amqp_client_disabled: " + (setup.amqp ? "false" : "true") +
        "\n  openevents_toggle: openevents\n  eventcontext_toggle: eventcontext\n";
    if (setup.toggles) yaml += "  toggles_config: " + dir_.Write("toggles.yml", *setup.toggles) + "\n";
    yaml += "service_endpoint:\n  address: 127.0.0.1\n  port: " + std::to_string(port_) +
            "\nintervals:\n  measurements: " + setup.measurements + "\n";
    if (setup.event_contexts_per_interval) {
      yaml += "  event_contexts_per_measurements_interval: " +
              std::to_string(*setup.event_contexts_per_interval) + "\n";
    }
    yaml += "master_data:\n  paths:\n    - " + MasterData().string() +
            "\nchainmonitoring:\n  service: qel_kvor\n  spool_directory: " + Spool().string() +
            "\n  flush_interval: 10ms\n";
    if (!setup.enumerations.empty()) {
      yaml += "enumerations:\n  base_directory: " + (dir_.Path() / "enumerations").string() + "\n  files:\n";
      for (const EnumerationFile& file : setup.enumerations) {
        yaml += "    - name: " + file.name + "\n      qel_type: " + file.qel_type + "\n      frequency: 1m\n";
      }
    }
    return yaml;
  }

  std::filesystem::path Spool() const { return dir_.Path() / "spool"; }
  std::filesystem::path MasterData() const { return dir_.Path() / "masterdata"; }

  // Writes a master-data file (created and valid from 1 January 2023) and returns its name.
  std::string WriteMasterData(std::string_view name_part, std::string_view suffix,
                              std::string_view contents) {
    const std::string name = "20230101_" + std::string(name_part) + "_20230101." + std::string(suffix);
    dir_.Write("masterdata/" + name, contents);
    return name;
  }

  std::string Stdout() const { return service_->Stdout(); }

  // How often `text` occurs in the service's standard output.
  std::size_t LogCount(std::string_view text) const {
    const std::string out = Stdout();
    std::size_t count = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++count;
    return count;
  }

  // Polls until `text` occurs at least `count` times in the service's standard output.
  bool WaitForLog(std::string_view text, std::size_t count = 1) const {
    return PollUntil([&] { return LogCount(text) >= count; });
  }

  // One request with a complete body on a new connection.
  Response Post(std::string_view path, std::string_view body) const {
    return HttpExchange(port_, "POST " + std::string(path) +
                                   " HTTP/1.1\r\nHost: diagbox\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + std::string(body));
  }
  Response Get(std::string_view path) const {
    return HttpExchange(port_, "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n");
  }

  // The gateway's requests on `path`, the start-up probe left out.
  std::vector<ReceivedRequest> GatewayRequests(std::string_view path) const {
    std::vector<ReceivedRequest> requests;
    for (ReceivedRequest& request : gateway_.Requests()) {
      if (request.path == path && request.body != kProbeBody) requests.push_back(std::move(request));
    }
    return requests;
  }
  // Polls until the gateway holds at least `count` requests on `path`; returns what it holds then.
  std::vector<ReceivedRequest> WaitForGateway(std::string_view path, std::size_t count) const {
    std::vector<ReceivedRequest> requests;
    PollUntil([&] { return (requests = GatewayRequests(path)).size() >= count; });
    return requests;
  }

  // The peer's messages sent to `address`.
  json AmqpMessages(std::string_view address) {
    json selected = json::array();
    const json all = peer_.Messages();
    if (!all.is_array()) return selected;
    for (const json& message : all) {
      if (message.value("address", "") == address) selected.push_back(message);
    }
    return selected;
  }
  // Polls until the peer holds at least `count` messages for `address`; returns what it holds then.
  json WaitForAmqp(std::string_view address, std::size_t count) {
    json messages;
    PollUntil([&] { return (messages = AmqpMessages(address)).size() >= count; });
    return messages;
  }

  // The value of the chain-monitoring rate `title`,`subtitle` in the metrics spool file; nullopt while it
  // is not there.
  std::optional<long> Rate(std::string_view title, std::string_view subtitle) const {
    std::ifstream file(Spool() / "qel_kvor.txt");
    const std::string prefix =
        "qel_kvor multi,rate " + std::string(title) + "," + std::string(subtitle) + " ";
    for (std::string line; std::getline(file, line);) {
      if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
    }
    return std::nullopt;
  }
  // Polls until the rate has reached at least `count`.
  bool WaitForRate(std::string_view title, std::string_view subtitle, long count) const {
    return PollUntil([&] { return Rate(title, subtitle).value_or(0) >= count; });
  }

  // Polls `done` until it holds or kDeadline has passed; returns its last answer.
  static bool PollUntil(const std::function<bool()>& done,
                        std::chrono::steady_clock::duration timeout = std::chrono::seconds(kDeadline)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling interval
    }
    return true;
  }

  FakeGateway gateway_;
  AmqpPeer peer_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> service_;  // last: the service ends before its peers go away
};

}  // namespace qel::testing::e2e
