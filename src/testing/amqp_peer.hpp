// Test support: the AMQP 1.0 test peer (tests/amqp_peer/peer.js, a receiving peer on the npm package rhea)
// as a child process on 127.0.0.1, and its control port.
//
// The peer records what arrives on the wire, each value with its exact AMQP type, and settles deliveries
// with the outcome a test chooses; peer.js describes the records. Start fails loudly, with an explanation,
// when node or the peer's packages are missing (scripts/install-deps installs them): tests assert on it
// and are never skipped.
//
// Used by one test thread; the peer process is killed when the object goes out of scope.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/http_client.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace qel::testing {

class AmqpPeer {
 public:
  struct Account {
    std::string user;
    std::string password;
  };

  // PEM files for a peer that listens with TLS (AMQPS); with `ca`, it requires a client certificate
  // signed by it.
  struct Tls {
    std::string cert;
    std::string key;
    std::string ca;
  };

  explicit AmqpPeer(std::vector<Account> accounts = {}, std::optional<Tls> tls = std::nullopt)
      : accounts_(std::move(accounts)), tls_(std::move(tls)) {}
  AmqpPeer(const AmqpPeer&) = delete;
  AmqpPeer& operator=(const AmqpPeer&) = delete;
  ~AmqpPeer() { Stop(); }

  // Starts the peer, on the AMQP port it had before if it ran already, and waits until it listens.
  // Returns what went wrong, or "" once it listens.
  [[nodiscard]] std::string Start() {
    if (process_) return "the AMQP test peer runs already";
    const char* source = std::getenv("QEL_SOURCE_DIR");
    if (source == nullptr) return "QEL_SOURCE_DIR is not set: cannot find tests/amqp_peer";
    const std::filesystem::path directory = std::filesystem::path(source) / "tests" / "amqp_peer";
    if (!std::filesystem::exists(directory / "node_modules" / "rhea")) {
      return "the AMQP test peer's packages are missing: run `npm ci --prefix tests/amqp_peer`";
    }
    const std::optional<std::string> node = FindInPath("node");
    if (!node) return "node is not installed: the AMQP test peer needs Node.js";

    std::vector<std::string> argv = {*node, (directory / "peer.js").string(), "--port",
                                     std::to_string(port_)};
    for (const Account& account : accounts_) {
      argv.push_back("--user");
      argv.push_back(account.user + ":" + account.password);
    }
    if (tls_) {
      argv.insert(argv.end(), {"--tls-cert", tls_->cert, "--tls-key", tls_->key});
      if (!tls_->ca.empty()) argv.insert(argv.end(), {"--tls-ca", tls_->ca});
    }
    process_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{},
                                              std::vector<std::string>{"AMQP_PEER_USERS"}, output_.Path());
    if (!process_->Started()) return "cannot start " + *node;
    const std::string ready = "amqp-peer listening";
    if (!process_->WaitForStdout(ready, std::chrono::seconds(20)) || !ReadPorts()) {
      std::string output = process_->Stdout() + process_->Stderr();
      process_.reset();
      return "the AMQP test peer did not start: " + output;
    }
    return "";
  }

  // Kills the peer: its connections drop as in a crash. Nothing happens when it is not running.
  void Stop() {
    if (!process_) return;
    process_->Signal(SIGKILL);
    process_->Wait();
    process_.reset();
  }

  // Stop, then Start on the same AMQP port.
  [[nodiscard]] std::string Restart() {
    Stop();
    return Start();
  }

  int Port() const { return port_; }
  std::string Url() const { return "amqp://127.0.0.1:" + std::to_string(port_); }
  // The URL with user information, e.g. for credentials carried by the URL.
  std::string Url(const std::string& user, const std::string& password) const {
    return "amqp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port_);
  }

  // "accept", "reject", "release", "modified", "never" (left unsettled) or "detach" (the link is
  // detached); true when the peer took it.
  bool SetOutcome(const std::string& outcome) { return Post("/outcome/" + outcome); }
  bool DetachAll() { return Post("/detach-all"); }
  bool CloseConnections() { return Post("/close-connections"); }
  // Answers a later message with this "sequence" property by closing its connection.
  bool CloseOnSequence(std::int64_t sequence) {
    return Post("/close-on-sequence/" + std::to_string(sequence));
  }
  // "session" (begins get no answer), "link" (attaches get no answer) or "none" (the default).
  bool LeaveUnanswered(const std::string& what) { return Post("/unanswered/" + what); }
  bool Reset() { return Post("/reset"); }

  // What the peer recorded (see peer.js); a null value when it did not answer.
  nlohmann::json Messages() { return Get("/messages"); }
  nlohmann::json Links() { return Get("/links"); }
  nlohmann::json Connections() { return Get("/connections"); }

  // Polls Messages() until it holds at least `count` messages; what it holds at the deadline otherwise.
  nlohmann::json WaitForMessages(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      nlohmann::json messages = Messages();
      if ((messages.is_array() && messages.size() >= count) || std::chrono::steady_clock::now() >= deadline) {
        return messages;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling interval
    }
  }

 private:
  static std::optional<std::string> FindInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream directories(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
      const std::filesystem::path candidate = std::filesystem::path(directory) / program;
      if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
  }

  // Reads "amqp-peer listening amqp=<port> control=<port>".
  bool ReadPorts() {
    const std::string out = process_->Stdout();
    const auto amqp = out.find("amqp=");
    const auto control = out.find("control=");
    if (amqp == std::string::npos || control == std::string::npos) return false;
    port_ = std::atoi(out.c_str() + amqp + 5);
    control_port_ = std::atoi(out.c_str() + control + 8);
    return port_ > 0 && control_port_ > 0;
  }

  bool Post(const std::string& path) {
    return HttpExchange(control_port_, "POST " + path +
                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                           "Connection: close\r\n\r\n")
               .status == 200;
  }

  nlohmann::json Get(const std::string& path) {
    const Response response = HttpExchange(
        control_port_, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    if (response.status != 200) return nullptr;
    return nlohmann::json::parse(response.body, nullptr, false);
  }

  std::vector<Account> accounts_;
  std::optional<Tls> tls_;
  TempDir output_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;  // 0 until the first start: the peer picks a free port
  int control_port_ = 0;
};

}  // namespace qel::testing
