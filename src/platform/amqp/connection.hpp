// The AMQP connection as the service's senders use it: one connection to the broker ashore, one sending
// link per target address, and the form of those addresses (amqp.address_template).
//
//   const std::string address = connection->Addresses().For(rolling_stock_number, "events");
//   base::Result<std::shared_ptr<Sender>> sender = connection->GetSender(address);
//   if (!sender) return sender.error();
//   return (*sender)->Send(message);
//
// Interfaces, so that components can be tested with a fake. The implementation on Qpid Proton is
// AmqpConnection (amqp_connection.hpp). Implementations are thread-safe.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "platform/amqp/address_template.hpp"
#include "platform/amqp/connection_status.hpp"
#include "platform/amqp/message.hpp"
#include "platform/base/error.hpp"

namespace platform::amqp {

// One sending link. Shared by the tasks that send to its address; callable from any thread.
class Sender {
 public:
  virtual ~Sender() = default;

  // Closes the link. No component of the service calls it: links live as long as their session.
  virtual void Close() = 0;

  // Sends one built message and waits until the broker has settled it.
  virtual base::Result<void> Send(const Message& message) = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Closes the session and the connection; failures are logged, not returned.
  virtual void Close() = 0;

  // Drops the connection without waiting for the peer: every send in flight fails at once and Close
  // afterwards has nothing left to do. For a shutdown that must not wait on a peer that does not answer.
  virtual void Abort() { Close(); }

  // The sending link for `address`, attached on first use and reused afterwards. Callable from several
  // tasks at once.
  virtual base::Result<std::shared_ptr<Sender>> GetSender(std::string_view address) = 0;

  // What the connection can tell an operator now: its state, the last error, the messages of each address.
  // Answers at once (short locks, no wait on the peer); callable from any thread.
  virtual ConnectionStatus Status() const = 0;

  // Where each kind of message goes. Fixed at construction.
  const AddressTemplate& Addresses() const { return addresses_; }

 protected:
  explicit Connection(AddressTemplate addresses = {}) : addresses_(std::move(addresses)) {}

 private:
  const AddressTemplate addresses_;
};

}  // namespace platform::amqp
