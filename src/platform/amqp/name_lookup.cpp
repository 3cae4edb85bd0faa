#include "platform/amqp/name_lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <utility>

#include "platform/base/mutex.hpp"

namespace platform::amqp {

// One getaddrinfo call and its answer, shared by the lookup thread and the waiting caller.
struct NameLookup::Job {
  using Outcome = base::Result<std::vector<std::string>>;

  explicit Job(std::string h) : host(std::move(h)) {}

  bool Finished() EXCLUDES(mutex) {
    base::MutexLock lock(mutex);
    return result.has_value();
  }

  // Lookup thread: keeps the resolver's answer and wakes the waiters.
  void Finish(Outcome outcome) EXCLUDES(mutex) {
    base::MutexLock lock(mutex);
    result.emplace(std::move(outcome));
    answered.notify_all();
  }

  // The answer, once it is there; nullopt when `deadline` passes or `stop` is requested first.
  std::optional<Outcome> Await(std::chrono::steady_clock::time_point deadline, const std::stop_token& stop)
      EXCLUDES(mutex) {
    // The callback takes the mutex before it notifies, so the wake-up cannot fall between the waiter's
    // check of the stop request and its wait. Declared before the lock: it is destroyed after it.
    const std::stop_callback wake(stop, [this]() EXCLUDES(mutex) {
      base::MutexLock lock(mutex);
      answered.notify_all();
    });
    base::MutexLock lock(mutex);
    lock.WaitUntil(answered, deadline,
                   [&]() REQUIRES(mutex) { return result.has_value() || stop.stop_requested(); });
    return result;
  }

  const std::string host;
  base::Mutex mutex;
  std::condition_variable answered;
  std::optional<Outcome> result GUARDED_BY(mutex);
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
  // A thread still inside getaddrinfo holds only its Job and ends when the resolver answers.
  if (job_->Finished()) {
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
  // An unfinished lookup of the same name is waited for; a finished one is done with.
  const bool reuse = job_ && job_->host == host && !job_->Finished();
  if (!reuse) {
    if (thread_.joinable()) {
      // Another name still being looked up: wait for that thread before starting the next.
      if (!job_->Await(deadline, stop)) {
        return base::Fail(base::Errorf(
            "lookup {}: {}", host,
            stop.stop_requested() ? "stopped" : "no answer within " + Seconds(deadline - started)));
      }
      thread_.join();
    }
    job_ = std::make_shared<Job>(host);
    thread_ = std::thread([job = job_, resolver = resolver_] { job->Finish(resolver(job->host)); });
  }
  std::optional<Job::Outcome> answer = job_->Await(deadline, stop);
  if (!answer) {
    if (stop.stop_requested()) return base::Fail(base::Errorf("lookup {}: stopped", host));
    return base::Fail(base::Errorf("lookup {}: no answer within {}", host, Seconds(deadline - started)));
  }
  return std::move(*answer);
}

}  // namespace platform::amqp
