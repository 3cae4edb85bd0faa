// The anchor of the AMQP forwarding rate: a sender written directly on Qpid Proton, without the service's
// connection layer, that sends one message at a time to the same peer and waits for its settlement before
// the next, as the service's event forwarding must (a message counts as sent once the peer settled it).
//
// Two shapes of it:
//  - from callbacks: the container's own thread sends the next message from the settlement callback of
//    the one before; nobody waits, no thread hands over. The way Proton's own examples send.
//  - blocking: the calling thread hands each message to the connection's work queue and waits for its
//    settlement, the shape of the service's forwarding task above its synchronous connection facade.
//
// The container runs on a thread the object owns; the destructor stops and joins it. The Run functions are
// called from one benchmark thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <proton/container.hpp>
#include <proton/message.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/sender.hpp>
#include <proton/tracker.hpp>
#include <proton/work_queue.hpp>
#include <string>
#include <thread>

#include "platform/base/error.hpp"

namespace qel::bench {

class BareProtonSender final : public proton::messaging_handler {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to `url` with SASL ANONYMOUS, as the service does, and attaches a sender to `address`.
  BareProtonSender(std::string url, std::string address, proton::message message);
  BareProtonSender(const BareProtonSender&) = delete;
  BareProtonSender& operator=(const BareProtonSender&) = delete;
  ~BareProtonSender() override;

  // True once the link is attached, false when `timeout` passed first.
  bool WaitAttached(Clock::duration timeout);

  // Sends `count` messages, one in flight, from the settlement callbacks; the seconds until the last one is
  // settled, or the error that ended the connection.
  platform::base::Result<double> RunFromCallbacks(int count);
  // Sends `count` messages, each handed over from the calling thread, which waits for its settlement; the
  // seconds until the last one is settled, or the error that ended the connection.
  platform::base::Result<double> RunBlocking(int count);

 private:
  void on_container_start(proton::container& container) override;
  void on_connection_open(proton::connection& connection) override;
  void on_sender_open(proton::sender& sender) override;
  void on_tracker_settle(proton::tracker& tracker) override;
  void on_error(const proton::error_condition& condition) override;

  // Ends the current run or send, with an error text or "".
  void Finish(std::string error);
  // Waits for the end of the current run or send; its error text.
  std::string WaitFinished();

  const std::string url_;
  const std::string address_;
  const proton::message message_;
  proton::container container_{*this};
  proton::sender sender_;  // container thread
  int remaining_ = 0;      // container thread; messages still to send from callbacks
  bool blocking_ = false;  // container thread; a blocking send is in flight

  std::mutex mutex_;
  std::condition_variable changed_;
  proton::work_queue* queue_ = nullptr;  // guarded by mutex_ until set; the sender's work queue
  bool done_ = false;                    // guarded by mutex_; the current run or send has ended
  std::string error_;                    // guarded by mutex_; what ended the connection
  std::atomic<bool> stopping_{false};
  std::thread thread_;  // runs the container; joined by the destructor
};

}  // namespace qel::bench
