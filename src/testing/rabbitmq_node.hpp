// Test support: a private RabbitMQ node (Debian's rabbitmq-server with its AMQP 1.0 plugin) for the
// end-to-end tests, run by tests/rabbitmq/node.sh on 127.0.0.1 with ports, data and an account of its own,
// and an independent consumer (tests/rabbitmq/consume.py on Debian's Python binding of Qpid Proton) that
// takes messages from the node's queues and reports each value with its AMQP type.
//
// Start fails loudly, with what to install, when rabbitmq-server or python3-qpid-proton is missing
// (scripts/install-deps installs both): tests assert on it and are never skipped. The node runs in a
// session and process group of its own, led by the script's process; Stop and Kill end it by that process
// id and that group, the node's own epmd included, and the destructor kills a node that still runs, also
// when a test fails (a test process killed outright leaves the node to end itself: node.sh watches its
// starter). Never the system's broker, never the default ports.
//
// Used by one test thread.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/unique_fd.hpp"
#include "testing/http_client.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace qel::testing {

// A free port on 127.0.0.1 below the kernel's ephemeral range (32768 and up on Linux), from which FreePort
// and outgoing connections take theirs: a node restarted on its old port must find it still free, however
// many services and peers other tests start meanwhile.
inline int FreeReservedPort() {
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (;;) {
    const int port = pick(random);
    const platform::base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return port;
  }
}

class RabbitMqNode {
 public:
  using Clock = std::chrono::steady_clock;

  // What the consumer took: one record per message in the order taken, queue by queue (consume.py
  // describes the records), and what went wrong ("" when every queue gave its count).
  struct Consumed {
    std::vector<nlohmann::json> messages;
    std::string error;
  };

  RabbitMqNode() : password_(RandomText()) {
    std::set<int> ports;
    while (ports.size() < 3) ports.insert(FreeReservedPort());
    auto port = ports.begin();
    amqp_port_ = *port++;
    dist_port_ = *port++;
    epmd_port_ = *port;
    // Run as root, the node runs as the user "rabbitmq", which must reach its directory inside this one.
    std::filesystem::permissions(dir_.Path(), std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_exec);
  }
  RabbitMqNode(const RabbitMqNode&) = delete;
  RabbitMqNode& operator=(const RabbitMqNode&) = delete;
  ~RabbitMqNode() { Kill(); }

  // Starts the node, on its ports and data of before if it ran already, and waits until it accepts
  // connections. Returns what went wrong, or "" once it does.
  [[nodiscard]] std::string Start(Clock::duration timeout = std::chrono::seconds(90)) {
    if (process_) return "the RabbitMQ node runs already";
    const char* source = std::getenv("QEL_SOURCE_DIR");
    if (source == nullptr) return "QEL_SOURCE_DIR is not set: cannot find tests/rabbitmq";
    scripts_ = std::filesystem::path(source) / "tests" / "rabbitmq";
    if (std::string missing = Missing(); !missing.empty()) return missing;

    const std::filesystem::path output = dir_.Path() / ("run" + std::to_string(++runs_));
    std::filesystem::create_directories(output);
    // The script's process becomes the leader of the node's process group, whose id is its process id.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{(scripts_ / "node.sh").string(), (dir_.Path() / "node").string(),
                                 std::to_string(amqp_port_), std::to_string(dist_port_),
                                 std::to_string(epmd_port_)},
        Account(), std::vector<std::string>{}, output);
    if (!process_->Started()) {
      process_.reset();
      return "cannot start tests/rabbitmq/node.sh";
    }
    const auto deadline = Clock::now() + timeout;
    while (!Client(LoopbackAddress(amqp_port_)).Connected()) {
      if (Ended() || Clock::now() >= deadline) {
        const std::string log = Log();
        Kill();
        return "the RabbitMQ node did not start:\n" + log;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling interval
    }
    return "";
  }

  // Stops the node in order (SIGTERM: it closes its connections and writes its data), waiting up to
  // `timeout` before it kills it; then ends whatever is left of its process group. Nothing happens when it
  // does not run.
  void Stop(Clock::duration timeout = std::chrono::seconds(30)) {
    if (!process_) return;
    process_->Signal(SIGTERM);
    const auto deadline = Clock::now() + timeout;
    while (!Ended() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling interval
    }
    Kill();
  }

  // Kills the node's whole process group at once, as in a crash. Nothing happens when it does not run.
  void Kill() {
    if (!process_) return;
    // The leader is not reaped yet (Ended() leaves it a zombie), so its process id, which names the group,
    // cannot have passed to another process. The script itself is killed too, should it not have made its
    // group yet (it does so first, before it starts anything).
    ::kill(-process_->Pid(), SIGKILL);
    process_->Signal(SIGKILL);
    (void)process_->Wait();
    process_.reset();
  }

  // Stop, then Start on the same ports and data.
  [[nodiscard]] std::string Restart() {
    Stop();
    return Start();
  }

  int Port() const { return amqp_port_; }
  const std::string& User() const { return user_; }
  // The node's URL with its account, or with other credentials.
  std::string Url() const { return Url(user_, password_); }
  std::string Url(const std::string& user, const std::string& password) const {
    return "amqp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(amqp_port_);
  }

  // The node's output in its current or last run: its log, and the script's errors.
  std::string Log() const {
    if (runs_ == 0) return "";
    const std::filesystem::path output = dir_.Path() / ("run" + std::to_string(runs_));
    return ReadFile(output / "stdout.txt") + ReadFile(output / "stderr.txt");
  }

  // Takes `count` messages from each named queue, in turn, accepting each, within `timeout` in all; then
  // reads each queue for `linger` more, so that a message too many shows too. The queues are the node's
  // "/queue/<name>" addresses.
  Consumed Consume(const std::vector<std::pair<std::string, int>>& queues,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20),
                   std::chrono::milliseconds linger = std::chrono::milliseconds(0)) {
    Consumed consumed;
    if (std::string missing = Missing(); !missing.empty()) {
      consumed.error = missing;
      return consumed;
    }
    std::vector<std::string> argv = {kPython,
                                     (scripts_ / "consume.py").string(),
                                     std::to_string(amqp_port_),
                                     "--timeout",
                                     Seconds(timeout),
                                     "--linger",
                                     Seconds(linger)};
    for (const auto& [queue, count] : queues) argv.push_back(queue + "=" + std::to_string(count));
    const std::filesystem::path output = dir_.Path() / ("consume" + std::to_string(++consumers_));
    std::filesystem::create_directories(output);
    ChildProcess consumer(argv, Account(), {}, output);
    const int status =
        consumer.ExitCode(timeout + linger * static_cast<int>(queues.size()) + std::chrono::seconds(15));
    std::istringstream lines(consumer.Stdout());
    for (std::string line; std::getline(lines, line);) {
      nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_discarded()) {
        consumed.error = "the consumer wrote a line that is not JSON: " + line;
        return consumed;
      }
      consumed.messages.push_back(std::move(record));
    }
    if (status == 2) {
      consumed.error = "the queues did not give every message in time";
    } else if (status != 0) {
      consumed.error = "the consumer failed (status " + std::to_string(status) + "): " + consumer.Stderr();
    }
    return consumed;
  }

 private:
  static constexpr const char* kServer = "/usr/lib/rabbitmq/bin/rabbitmq-server";
  // Debian's Python, whose packages hold the Proton binding (another python3 on PATH may not see them).
  static constexpr const char* kPython = "/usr/bin/python3";

  // What is missing to run the node and the consumer, with how to install it; "" when nothing is.
  std::string Missing() {
    if (checked_) return "";
    if (::access(kServer, X_OK) != 0 || ::access("/usr/bin/epmd", X_OK) != 0) {
      return "RabbitMQ is not installed: run scripts/install-deps (apt-get install rabbitmq-server)";
    }
    if (::access("/usr/bin/setsid", X_OK) != 0) return "setsid is missing: apt-get install util-linux";
    const TempDir output;
    ChildProcess probe({kPython, "-c", "import proton.utils"}, {}, {}, output.Path());
    if (probe.ExitCode() != 0) {
      return "Qpid Proton's Python binding is missing for " + std::string(kPython) +
             ": run scripts/install-deps (apt-get install python3-qpid-proton)\n" + probe.Stderr();
    }
    checked_ = true;
    return "";
  }

  // True once the script's process has ended; it is left unreaped (a zombie), so that its process id
  // keeps naming the process group until Kill.
  bool Ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(process_->Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == process_->Pid();
  }

  std::map<std::string, std::string> Account() const {
    return {{"QEL_RABBITMQ_USER", user_}, {"QEL_RABBITMQ_PASSWORD", password_}};
  }

  static std::string Seconds(std::chrono::milliseconds duration) {
    return std::to_string(static_cast<double>(duration.count()) / 1000.0);
  }

  // A password for this node only: 24 letters and digits.
  static std::string RandomText() {
    static constexpr std::string_view kAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string text;
    for (int i = 0; i < 24; ++i) text += kAlphabet[pick(device)];
    return text;
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
  }

  TempDir dir_;  // node/ holds the node's data; run<n>/ and consume<n>/ the outputs of each process
  std::string user_ = "qel";
  std::string password_;
  int amqp_port_ = 0;
  int dist_port_ = 0;
  int epmd_port_ = 0;
  std::filesystem::path scripts_;
  bool checked_ = false;
  int runs_ = 0;
  int consumers_ = 0;
  std::unique_ptr<ChildProcess> process_;  // the script's process, which leads the node's process group
};

}  // namespace qel::testing
