#include "platform/amqp/name_lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::amqp {

// One getaddrinfo call and its answer, shared by the lookup thread and the waiting caller.
struct NameLookup::Job {
  explicit Job(std::string h) : host(std::move(h)) {}

  const std::string host;
  std::mutex mutex;
  std::condition_variable_any answered;
  std::optional<base::Result<std::vector<std::string>>> result;  // guarded by mutex
};

namespace {

bool IsNumeric(const std::string& host) {
  in6_addr address;
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

std::string Seconds(std::chrono::steady_clock::duration duration) {
  return fmt::format("{:.1f}s", std::chrono::duration<double>(duration).count());
}

}  // namespace

base::Result<std::vector<std::string>> SystemLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return base::Fail(base::Errorf("lookup {}: {}", host, ::gai_strerror(rc)));
  }
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        entry->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
    if (::inet_ntop(entry->ai_family, raw, text, sizeof text) == nullptr) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) return base::Fail(base::Errorf("lookup {}: no address", host));
  return addresses;
}

NameLookup::~NameLookup() {
  if (!thread_.joinable()) return;
  bool finished;
  {
    std::lock_guard lock(job_->mutex);
    finished = job_->result.has_value();
  }
  // A thread still inside getaddrinfo holds only its Job and ends when the resolver answers.
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

base::Result<std::vector<std::string>> NameLookup::Resolve(const std::string& host,
                                                           std::chrono::steady_clock::time_point deadline,
                                                           std::stop_token stop) {
  if (IsNumeric(host)) return std::vector<std::string>{host};
  const auto started = std::chrono::steady_clock::now();
  bool reuse = false;
  if (job_) {
    std::lock_guard lock(job_->mutex);
    // An unfinished lookup of the same name is waited for; a finished one is done with.
    reuse = !job_->result.has_value() && job_->host == host;
  }
  if (!reuse) {
    if (thread_.joinable()) {
      bool finished;
      {
        std::lock_guard lock(job_->mutex);
        finished = job_->result.has_value();
      }
      // Another name still being looked up: wait for that thread before starting the next.
      if (!finished) {
        std::unique_lock lock(job_->mutex);
        if (!job_->answered.wait_until(lock, stop, deadline, [this] { return job_->result.has_value(); })) {
          return base::Fail(base::Errorf(
              "lookup {}: {}", host,
              stop.stop_requested() ? "stopped" : "no answer within " + Seconds(deadline - started)));
        }
      }
      thread_.join();
    }
    job_ = std::make_shared<Job>(host);
    thread_ = std::thread([job = job_, resolver = resolver_] {
      base::Result<std::vector<std::string>> result = resolver(job->host);
      {
        std::lock_guard lock(job->mutex);
        job->result.emplace(std::move(result));
      }
      job->answered.notify_all();
    });
  }
  std::unique_lock lock(job_->mutex);
  if (!job_->answered.wait_until(lock, stop, deadline, [this] { return job_->result.has_value(); })) {
    if (stop.stop_requested()) return base::Fail(base::Errorf("lookup {}: stopped", host));
    return base::Fail(base::Errorf("lookup {}: no answer within {}", host, Seconds(deadline - started)));
  }
  return *job_->result;
}

}  // namespace platform::amqp
