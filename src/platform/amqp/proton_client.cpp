/*
 * Turns blocking calls made on any thread into work for the one thread that runs the Proton
 * container. A request creates a shared operation, posts a closure holding it to the connection's
 * state, and waits; the closure calls a ConnectionCore method on the container thread, where the
 * operation is later completed or failed. Dialling goes through the engine's own queue instead,
 * since no core exists yet. The handles keep only shared state and no Proton objects, so they can
 * outlive the connection they name. Stopping joins the thread first and then settles what it left
 * behind.
 */
#include "platform/amqp/proton_client.hpp"

#include <exception>
#include <map>
#include <proton/container.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/work_queue.hpp>
#include <utility>
#include <vector>

#include "platform/amqp/container_id.hpp"
#include "platform/amqp/proton_core.hpp"
#include "platform/amqp/proton_operation.hpp"
#include "platform/amqp/proton_state.hpp"
#include "platform/base/mutex.hpp"
#include "platform/logging/log.hpp"

namespace platform::amqp {

// ConnectionCore adds the cause to the first of these; the other two get their text, with the
// time-out in it, from the call that waits.
const base::Error kConnectionLost = base::Error::Sentinel("connection lost");
const base::Error kNotSettled = base::Error::Sentinel("message not settled");
const base::Error kNoAnswer = base::Error::Sentinel("no answer from the peer");

std::string DialOptions::Address() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  return scheme + "://" + (ipv6 ? "[" + host + "]" : host) + ":" + port;
}

std::string DialOptions::SocketAddress() const {
  const std::string& target = resolved_address.empty() ? host : resolved_address;
  const bool ipv6 = target.find(':') != std::string::npos;
  return scheme + "://" + (ipv6 ? "[" + target + "]" : target) + ":" + port;
}

namespace proton_detail {

// The container, the thread that runs it, and the handlers of its connections.
class Engine final : public proton::messaging_handler {
 public:
  // queue_ is built from container_, so container_ must stay declared before it.
  Engine() : container_(*this, NewContainerId()), queue_(container_) {
    // Otherwise the container would stop by itself once its last connection closed, and later
    // dials would find no event loop.
    container_.auto_stop(false);
    // Started in the body, when the mutex and the flag that Run() uses have been constructed.
    thread_ = std::thread([this] { Run(); });
  }
  ~Engine() override { Stop(); }

  // Any thread. The connection's state once the peer's open has arrived.
  base::Result<std::shared_ptr<ConnectionState>> Dial(const DialOptions& options,
                                                      std::chrono::milliseconds timeout) EXCLUDES(mutex_) {
    // Both objects are shared with the queued work, which may still run after this call has timed
    // out and returned.
    auto state = std::make_shared<ConnectionState>();
    auto opening = std::make_shared<Operation<void>>();
    {
      base::MutexLock lock(mutex_);
      // Tested under the same lock that registers the dial: either Stop() finds the dial in the
      // list, or the dial sees the flag and is refused.
      if (stopping_) return base::Fail("client stopped");
      // The list holds weak pointers, so finished dials leave expired entries; clearing them here
      // keeps it from growing with every dial.
      std::erase_if(dialling_, [](const std::weak_ptr<Operation<void>>& dial) { return dial.expired(); });
      dialling_.push_back(opening);
    }
    const bool queued = queue_.add([this, state, opening, options, timeout] {
      // The caller gave up before this work got its turn, so no socket is opened.
      if (opening->Abandoned()) return;
      auto core =
          std::make_shared<ConnectionCore>(state, opening, [this](ConnectionCore* done) { Forget(done); });
      // Registered before Connect(), which needs a shared owner for weak_from_this(). If
      // connecting fails, Connect() calls Forget(), and that only queues the removal, so the core
      // outlives the call.
      cores_[core.get()] = core;
      core->Connect(container_, options, timeout);
    });
    if (!queued) return base::Fail("client stopped");
    base::Result<void> opened =
        opening->Wait(timeout, base::Errorf("no open frame from the peer within {}", DurationText(timeout)));
    if (!opened) {
      // The wait may also end with an error the core reported, and then there is nothing left to
      // release; only a dial given up by its caller needs the clean-up.
      if (opening->Abandoned()) {
        // Release the socket of a peer that never answers (the close handshake would wait for it).
        state->Post(std::make_shared<Operation<void>>(),
                    [timeout](ConnectionCore& core) { core.OnDialTimeout(timeout); });
      }
      return base::Fail(opened.error());
    }
    return state;
  }

  // Any thread but the container's.
  void Stop() EXCLUDES(mutex_) {
    {
      base::MutexLock lock(mutex_);
      // Only the first call does the work; the destructors of ProtonClient and Engine both come
      // through here again.
      if (stopping_) return;
      stopping_ = true;
    }
    // The flag is set before this, so an exception leaving run() during the stop ends the thread
    // instead of restarting the loop.
    container_.stop();
    if (thread_.joinable()) thread_.join();
    // A dial whose work never ran would otherwise keep its caller waiting out the whole time-out. No dial
    // is added once stopping_ is set.
    std::vector<std::weak_ptr<Operation<void>>> dialling;
    {
      base::MutexLock lock(mutex_);
      // Taken out under the lock, so the operations below are failed without mutex_ held.
      dialling.swap(dialling_);
    }
    for (const std::weak_ptr<Operation<void>>& dial : dialling) {
      if (std::shared_ptr<Operation<void>> opening = dial.lock())
        opening->Fail(base::Error("client stopped"));
    }
    // The container thread has ended: what it left is this thread's now.
    for (auto& [pointer, core] : cores_) core->Shutdown("client stopped");
    // Shutdown() does not call the core's finished callback, so the loop above runs over an
    // unchanged map, which is emptied here.
    cores_.clear();
  }

 private:
  // A normal return of run() ends the thread. After an exception the loop enters run() again
  // unless a stop was requested; the lock is released at the end of each round, before run()
  // blocks.
  void Run() EXCLUDES(mutex_) {
    for (;;) {
      try {
        container_.run();
        return;
      } catch (const std::exception& e) {
        // Every error callback is overridden, so this is unexpected; keep the connections served.
        logging::WithField("error", e.what()).Error("AMQP client event loop failed");
      }
      base::MutexLock lock(mutex_);
      if (stopping_) return;
    }
  }

  // Container thread: the transport of `core` has closed. It is destroyed later, once Proton has returned
  // from the handler call that reported it.
  void Forget(ConnectionCore* core) {
    // The pointer serves only as the map key here and is not dereferenced.
    queue_.add([this, core] { cores_.erase(core); });
  }

  // The base class throws from this callback, which would break out of run(); logging keeps the
  // loop going.
  void on_error(const proton::error_condition& condition) override {
    logging::WithField("error", condition.what()).Debug("AMQP client error");
  }

  // First member, hence destroyed last, after the queue and the cores that depend on it.
  proton::container container_;
  proton::work_queue queue_;  // work in the container's own context
  // Container thread; after it has ended, the thread that stopped it.
  std::map<ConnectionCore*, std::shared_ptr<ConnectionCore>> cores_;
  base::Mutex mutex_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::weak_ptr<Operation<void>>> dialling_ GUARDED_BY(mutex_);  // dials not yet answered
  std::thread thread_;
};

}  // namespace proton_detail

using proton_detail::ConnectionCore;

// Requests travel through the connection's state, while the link's state names the link and
// records its own failure.
ProtonLink::ProtonLink(std::shared_ptr<proton_detail::ConnectionState> connection,
                       std::shared_ptr<proton_detail::LinkState> state)
    : connection_(std::move(connection)), state_(std::move(state)) {}

base::Result<void> ProtonLink::Send(std::string message, std::chrono::milliseconds timeout) {
  // Saves a trip to the container thread. ConnectionCore::Send tests again, because the link may
  // fail before the closure runs.
  if (state_->status.Failed()) return base::Fail(state_->status.Failure(connection_->Failure()));
  auto operation = std::make_shared<proton_detail::SendOperation>(std::move(message));
  connection_->Post(operation,
                    [operation, link = state_](ConnectionCore& core) { core.Send(link, operation); });
  // After a time-out the core still holds the operation, so a late settlement finds its entry and
  // removes it.
  return operation->Wait(timeout, kNotSettled.WithText(fmt::format("message not settled within {}",
                                                                   proton_detail::DurationText(timeout))));
}

base::Result<void> ProtonLink::Close(std::chrono::milliseconds timeout) {
  // ConnectionCore::CloseLink marks the link failed before the peer answers, so the handle is
  // unusable even when this wait times out.
  auto operation = std::make_shared<proton_detail::Operation<void>>();
  connection_->Post(operation,
                    [operation, link = state_](ConnectionCore& core) { core.CloseLink(link, operation); });
  return operation->Wait(
      timeout, base::Errorf("no detach from the peer within {}", proton_detail::DurationText(timeout)));
}

bool ProtonLink::Failed() const { return state_->status.Failed() || connection_->Failed(); }

base::Error ProtonLink::Failure() const { return state_->status.Failure(connection_->Failure()); }

ProtonSession::ProtonSession(std::shared_ptr<proton_detail::ConnectionState> connection,
                             std::shared_ptr<proton_detail::SessionState> state)
    : connection_(std::move(connection)), state_(std::move(state)) {}

base::Result<std::shared_ptr<ProtonLink>> ProtonSession::OpenSender(
    const std::string& address, const std::vector<std::string>& capabilities,
    std::chrono::milliseconds timeout) {
  auto operation = std::make_shared<proton_detail::LinkOperation>();
  // Address and capabilities are captured by copy: the caller's strings may be gone when the
  // closure runs after a time-out.
  connection_->Post(operation, [operation, session = state_, address, capabilities](ConnectionCore& core) {
    core.OpenSender(session, address, capabilities, operation);
  });
  base::Result<std::shared_ptr<proton_detail::LinkState>> link =
      operation->Wait(timeout, kNoAnswer.WithText(fmt::format("no attach from the peer within {}",
                                                              proton_detail::DurationText(timeout))));
  if (!link) return base::Fail(link.error());
  return std::make_shared<ProtonLink>(connection_, std::move(*link));
}

base::Result<void> ProtonSession::End(std::chrono::milliseconds timeout) {
  auto operation = std::make_shared<proton_detail::Operation<void>>();
  // Marks only the session as failed at first; its links follow when the peer's end arrives.
  connection_->Post(operation, [operation, session = state_](ConnectionCore& core) {
    core.EndSession(session, operation);
  });
  return operation->Wait(
      timeout, base::Errorf("no end from the peer within {}", proton_detail::DurationText(timeout)));
}

bool ProtonSession::Failed() const { return state_->status.Failed() || connection_->Failed(); }

base::Error ProtonSession::Failure() const { return state_->status.Failure(connection_->Failure()); }

ProtonConnection::ProtonConnection(std::shared_ptr<proton_detail::ConnectionState> state)
    : state_(std::move(state)) {}

base::Result<std::shared_ptr<ProtonSession>> ProtonConnection::BeginSession(
    std::chrono::milliseconds timeout) {
  auto operation = std::make_shared<proton_detail::SessionOperation>();
  state_->Post(operation, [operation](ConnectionCore& core) { core.BeginSession(operation); });
  base::Result<std::shared_ptr<proton_detail::SessionState>> session =
      operation->Wait(timeout, kNoAnswer.WithText(fmt::format("no begin from the peer within {}",
                                                              proton_detail::DurationText(timeout))));
  if (!session) return base::Fail(session.error());
  return std::make_shared<ProtonSession>(state_, std::move(*session));
}

base::Result<void> ProtonConnection::Close(std::chrono::milliseconds timeout) {
  auto operation = std::make_shared<proton_detail::Operation<void>>();
  state_->Post(operation, [operation](ConnectionCore& core) { core.Close(operation); });
  base::Result<void> closed = operation->Wait(
      timeout, base::Errorf("no close from the peer within {}", proton_detail::DurationText(timeout)));
  // After a time-out this drops the transport that the handshake is still waiting on. If the
  // connection has already failed, ConnectionCore::Abort returns without doing anything.
  if (!closed) Abort();
  return closed;
}

void ProtonConnection::Abort() {
  // Post() takes an operation, but nobody waits for this one.
  auto ignored = std::make_shared<proton_detail::Operation<void>>();
  state_->Post(ignored, [](ConnectionCore& core) { core.Abort(); });
}

void ProtonConnection::Watch(std::function<void()> watcher) { state_->Watch(std::move(watcher)); }

bool ProtonConnection::Failed() const { return state_->Failed(); }

base::Error ProtonConnection::Failure() const { return state_->Failure(); }

ProtonClient::ProtonClient() : engine_(std::make_unique<proton_detail::Engine>()) {}

ProtonClient::~ProtonClient() { Stop(); }

base::Result<std::shared_ptr<ProtonConnection>> ProtonClient::Dial(const DialOptions& options,
                                                                   std::chrono::milliseconds timeout) {
  base::Result<std::shared_ptr<proton_detail::ConnectionState>> state = engine_->Dial(options, timeout);
  if (!state) return base::Fail(state.error().Wrap("dial " + options.Address()));
  return std::make_shared<ProtonConnection>(std::move(*state));
}

void ProtonClient::Stop() { engine_->Stop(); }

}  // namespace platform::amqp
