/*
 * Sends messages over one Proton connection and times them until they are settled. The container
 * thread opens the connection, then the sender, and publishes its work queue, which WaitAttached
 * waits for. Both Run functions use that queue, so WaitAttached must have returned true first.
 * They post work to the container thread and sleep until Finish sets done_.
 */
#include "process/bare_proton.hpp"

#include <proton/connection.hpp>
#include <proton/connection_options.hpp>

namespace qel::bench {

BareProtonSender::BareProtonSender(std::string url, std::string address, proton::message message)
    : url_(std::move(url)), address_(std::move(address)), message_(std::move(message)) {
  // Without this, run() would return by itself once the last connection closed.
  container_.auto_stop(false);
  thread_ = std::thread([this] { container_.run(); });
}

BareProtonSender::~BareProtonSender() {
  stopping_ = true;  // stopping aborts the connection, which is no error then
  container_.stop();
  thread_.join();
}

bool BareProtonSender::WaitAttached(Clock::duration timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return queue_ != nullptr; });
}

platform::base::Result<double> BareProtonSender::RunFromCallbacks(int count) {
  {
    std::lock_guard lock(mutex_);
    if (!error_.empty()) return platform::base::Fail(error_);
    // The reset must come before the work is queued; done later, it could wipe out the end of this
    // run and leave the wait hanging.
    done_ = false;
  }
  const auto start = Clock::now();
  queue_->add([this, count] {
    // With a count of 3, this send leaves 2; the first two settlements each send another, and the
    // third finds 0 and finishes.
    remaining_ = count - 1;
    sender_.send(message_);
  });
  if (std::string error = WaitFinished(); !error.empty()) return platform::base::Fail(error);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

platform::base::Result<double> BareProtonSender::RunBlocking(int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    {
      std::lock_guard lock(mutex_);
      if (!error_.empty()) return platform::base::Fail(error_);
      done_ = false;
    }
    queue_->add([this] {
      // Set on the container thread before the send, so the settlement callback sees it and ends
      // this send instead of starting another.
      blocking_ = true;
      sender_.send(message_);
    });
    if (std::string error = WaitFinished(); !error.empty()) return platform::base::Fail(error);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BareProtonSender::on_container_start(proton::container& container) {
  container.connect(url_, proton::connection_options().sasl_enabled(true).sasl_allowed_mechs("ANONYMOUS"));
}

void BareProtonSender::on_connection_open(proton::connection& connection) {
  connection.open_sender(address_);
}

void BareProtonSender::on_sender_open(proton::sender& sender) {
  // Stored before queue_ is published, so queued work finds a usable sender.
  sender_ = sender;
  std::lock_guard lock(mutex_);
  queue_ = &sender.work_queue();
  changed_.notify_all();
}

// Any settlement counts, whatever outcome the peer gave the message.
void BareProtonSender::on_tracker_settle(proton::tracker&) {
  if (blocking_) {
    blocking_ = false;
    Finish("");
  } else if (remaining_ > 0) {
    --remaining_;
    sender_.send(message_);
  } else {
    Finish("");
  }
}

void BareProtonSender::on_error(const proton::error_condition& condition) {
  if (stopping_) return;
  Finish("bare Proton sender: " + condition.what());
}

void BareProtonSender::Finish(std::string error) {
  std::lock_guard lock(mutex_);
  // The first error is kept for good, so later runs fail at once with the same text.
  if (error_.empty()) error_ = std::move(error);
  done_ = true;
  changed_.notify_all();
}

std::string BareProtonSender::WaitFinished() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_; });
  return error_;
}

}  // namespace qel::bench
