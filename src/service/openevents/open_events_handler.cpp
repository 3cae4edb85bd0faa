#include "service/openevents/open_events_handler.hpp"

#include <system_error>
#include <utility>

#include "platform/logging/log.hpp"
#include "platform/rollingstock/rollingstock.hpp"
#include "service/mssupport/amqp_message.hpp"
#include "service/mssupport/amqp_rate.hpp"
#include "service/mssupport/error_response.hpp"
#include "service/openevents/open_events_messages.hpp"

namespace qel::openevents {

namespace amqp = platform::amqp;
namespace base = platform::base;
namespace http = platform::http;
namespace logging = platform::logging;
namespace messages = platform::vx::messages;
namespace vx = platform::vx::client;

namespace {

constexpr std::string_view kVxPath = "/v1/trainsystemsmonitoringdataopenevents";

}  // namespace

OpenEventsHandler::OpenEventsHandler(std::string serviceName,
                                     std::shared_ptr<base::Channel<vx::Envelope>> vxChannel,
                                     std::shared_ptr<amqp::Connection> amqpConnection,
                                     RollingStockNumberFunction rollingStockNumber, messages::Clock clock)
    : serviceName_(std::move(serviceName)),
      vxChannel_(std::move(vxChannel)),
      amqpConnection_(std::move(amqpConnection)),
      rollingStockNumber_(std::move(rollingStockNumber)),
      clock_(clock) {}

OpenEventsHandler::~OpenEventsHandler() { Stop(); }

OpenEventsHandler::RollingStockNumberFunction OpenEventsHandler::DefaultRollingStockNumber() {
  return [] { return platform::rollingstock::GetRollingStockNumber(); };
}

void OpenEventsHandler::ServeHTTP(http::ResponseWriter& writer, http::Request& request) {
  if (request.Method() == "OPTIONS") {
    writer.WriteHeader(200);
    return;
  }
  base::Result<std::vector<OpenEvent>> events = parseBody(request.Body(), clock_);
  if (!events) {
    logging::WithError(events.error()).Error("Failed to generate openEvents message");
    mssupport::ErrorResponse(writer, 400, "error while processing openEvents");
    return;
  }
  if (!events->empty()) {
    const std::size_t count = events->size();
    if (!StartTask(std::move(*events))) {
      logging::Warn("Dropped snapshot with {} openevents: forwarding has stopped", count);
    }
  }
  writer.WriteHeader(200);
}

void OpenEventsHandler::Stop() {
  std::list<Task> tasks;
  {
    std::lock_guard guard(tasksLock_);
    stopped_ = true;
    stop_.request_stop();
    tasks.swap(tasks_);
  }
  // Joined without the lock: each thread takes it once more to mark itself done. The nodes now in
  // `tasks` stay where they are, so the threads' references to them remain valid.
  for (Task& task : tasks) task.thread.join();
}

std::size_t OpenEventsHandler::ActiveTasks() const {
  std::lock_guard guard(tasksLock_);
  std::size_t active = 0;
  for (const Task& task : tasks_) active += task.done ? 0 : 1;
  return active;
}

bool OpenEventsHandler::StartTask(std::vector<OpenEvent> events) {
  std::lock_guard guard(tasksLock_);
  if (stopped_) return false;
  ReapFinishedLocked();
  Task& task = tasks_.emplace_back();
  try {
    // The thread cannot mark itself done before this assignment: it needs tasksLock_ for that.
    task.thread = std::thread([this, &task, events = std::move(events), stop = stop_.get_token()] {
      processOpenEvents(stop, events);
      std::lock_guard done_guard(tasksLock_);
      task.done = true;
    });
  } catch (const std::system_error& error) {
    tasks_.pop_back();
    logging::WithError(base::Error(error.what())).Error("Failed to start openevents forwarding");
    return false;
  }
  return true;
}

void OpenEventsHandler::ReapFinishedLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    // The thread has released tasksLock_ for the last time; it is about to end.
    it->thread.join();
    it = tasks_.erase(it);
  }
}

void OpenEventsHandler::processOpenEvents(std::stop_token stop, const std::vector<OpenEvent>& events) {
  std::lock_guard lock(lock_);
  if (stop.stop_requested()) {
    logging::Warn("Dropped snapshot with {} openevents: forwarding has stopped", events.size());
    return;
  }
  logging::Trace("Forwarding snapshot with {} openevents", events.size());
  const std::string rolling_stock_number = rollingStockNumber_();
  const std::int64_t sequence_number = sequenceNumber_.load(std::memory_order_relaxed);
  bool sent = false;
  if (vxChannel_ != nullptr) {
    const base::Result<void> rest = sendViaRest(stop, sequence_number, events, rolling_stock_number);
    if (rest) {
      logging::Trace("Sent message with {} openevents via REST", events.size());
      sent = true;
    } else {
      logging::WithError(rest.error()).Error("Failed to send openevents message over REST");
    }
  }
  if (amqpConnection_ != nullptr) {
    const base::Result<void> amqp_sent = sendViaAMQP(sequence_number, events, rolling_stock_number);
    if (amqp_sent) {
      logging::Trace("Sent message with {} openevents via AMQP", events.size());
      mssupport::CountToZantAmqp("openevents_sent_ok");
      sent = true;
    } else {
      logging::WithError(amqp_sent.error()).Error("Failed to send openevents message to AMQP queue");
      mssupport::CountToZantAmqp("openevents_sent_nok");
    }
  }
  if (sent) sequenceNumber_.store(sequence_number + 1, std::memory_order_release);
}

base::Result<void> OpenEventsHandler::sendViaRest(const std::stop_token& stop, std::int64_t sequenceNumber,
                                                  const std::vector<OpenEvent>& events,
                                                  const std::string& rollingStockNumber) {
  base::Result<messages::OpenEventsMessage> document =
      prepareVXOpenEventsMessage(events, sequenceNumber, rollingStockNumber, clock_);
  if (!document) {
    logging::WithError(document.error()).Error("Failed to process openEvents for VX");
    return base::Fail(std::move(document.error()));
  }
  vx::Envelope envelope{
      .Path = std::string(kVxPath), .Method = "PUT", .Message = std::move(*document), .Retry = false};
  if (vxChannel_->Send(std::move(envelope), stop)) return {};
  return base::Fail(vxChannel_->IsClosed() ? "vx queue closed" : "open-events forwarding stopped");
}

base::Result<void> OpenEventsHandler::sendViaAMQP(std::int64_t sequenceNumber,
                                                  const std::vector<OpenEvent>& events,
                                                  const std::string& rollingStockNumber) {
  const std::string address = mssupport::AmqpEventsAddress(rollingStockNumber);
  base::Result<std::shared_ptr<amqp::Sender>> sender = amqpConnection_->GetSender(address);
  if (!sender) return base::Fail(std::move(sender.error()));
  base::Result<amqp::Message> message =
      prepareAMQPOpenEventsMessage(address, serviceName_, sequenceNumber, events, rollingStockNumber, clock_);
  if (!message) return base::Fail(std::move(message.error()));
  return (*sender)->Send(*message);
}

}  // namespace qel::openevents
