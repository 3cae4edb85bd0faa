// CounterHandler: serves the Diagbox's POST /counters/snapshot. It parses the snapshot (counter_line.hpp)
// and forwards it twice before answering: ashore as one AMQP message per counters enumeration file, and to
// the VX gateway as one performance-counters document put on the gateway client's queue
// (counter_messages.hpp).
//
// Answers: OPTIONS 200 at once; 400 {"error":"[ERROR] error while processing counters"} for a malformed
// snapshot, which sends nothing; 200 for an empty body, which sends nothing; otherwise 200 once both
// outputs have been attempted, whatever their outcome (failures are logged; failed files are counted as
// "counters_sent_nok" under "ToZANT_AMQP", sent ones as "counters_sent_ok").
//
// Sequence number: 1 at construction; both outputs of one snapshot carry the same number, which then
// advances by 1 when at least one output succeeded. The AMQP output succeeds when every file was sent
// (also when there are no files); the VX output when its envelope was queued. A value that is no 32-bit
// float fails the VX output only; NaN and infinities are queued (the gateway client refuses to serialise
// them). A closed VX queue fails the VX output ("vx queue closed").
//
// Ownership and threads: start-up creates one handler and shares it with the HTTP server, whose request
// threads call ServeHttp concurrently. Snapshots are forwarded one at a time under the handler's lock,
// held while the AMQP sends wait for the broker and while the VX put waits for room in a full queue;
// closing the queue wakes a blocked put. The handler shares ownership of the chain-monitoring registry,
// the queue, the version reader and the connection. It starts no threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/amqp/connection.hpp"
#include "platform/amqp/enumeration_files/enumeration.hpp"
#include "platform/base/channel.hpp"
#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"
#include "platform/base/thread_annotations.hpp"
#include "platform/base/time.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/http/handler.hpp"
#include "platform/vx/client/envelope.hpp"
#include "platform/vx/messages/clock.hpp"
#include "service/counter/counter_line.hpp"
#include "service/diagbox/configuration_version_reader.hpp"

namespace qel::counter {

class CounterHandler final : public platform::http::Handler {
 public:
  using RollingStockNumberFunction = std::function<std::string()>;

  // `registry` is the chain-monitoring registry the handler counts in (received lines, AMQP outcomes); it
  // must not be null. `vx_channel` is null when the VX client is disabled, `amqp_connection` when AMQP is
  // disabled or could not be opened: that output is skipped. `version_reader` must not be null.
  // `enumeration_files` are the counters files in configuration order (may be empty). The rolling-stock
  // number is read for every snapshot (the platform's train identity by default); `clock` gives the
  // update and creation times.
  CounterHandler(std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry,
                 std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>> vx_channel,
                 std::shared_ptr<const diagbox::ConfigurationVersionReader> version_reader,
                 std::shared_ptr<platform::amqp::Connection> amqp_connection,
                 std::vector<platform::amqp::enumeration_files::EnumerationV1> enumeration_files,
                 RollingStockNumberFunction rolling_stock_number = DefaultRollingStockNumber(),
                 platform::vx::messages::Clock clock = platform::vx::messages::kSystemClock);

  void ServeHttp(platform::http::ResponseWriter& writer, platform::http::Request& request) override;

  // The number the next snapshot's outputs will carry. Callable from any thread at any time.
  std::int64_t SequenceNumber() const { return sequence_number_.load(std::memory_order_acquire); }

 private:
  static RollingStockNumberFunction DefaultRollingStockNumber();

  // Forwards one non-empty snapshot and advances the sequence number; takes lock_.
  void Forward(const Snapshot& snapshot) EXCLUDES(lock_);

  // Every file is attempted; the errors of the failed ones joined in file order.
  platform::base::Result<void> SendCountersToAmqp(const Snapshot& snapshot,
                                                  const std::string& rolling_stock_number) REQUIRES(lock_);
  platform::base::Result<void> SendCounterEnumerationFileToAmqp(
      const platform::amqp::enumeration_files::EnumerationV1& file, const Snapshot& snapshot,
      const platform::base::Time& update_time, const std::string& rolling_stock_number) REQUIRES(lock_);
  // "failed to convert to float" when any value is no float; nothing is queued then.
  platform::base::Result<void> SendCountersToVx(const Snapshot& snapshot,
                                                const std::string& rolling_stock_number) REQUIRES(lock_);

  const std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry_;
  const std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>> vx_channel_;
  const std::shared_ptr<const diagbox::ConfigurationVersionReader> version_reader_;
  const std::shared_ptr<platform::amqp::Connection> amqp_connection_;
  const std::vector<platform::amqp::enumeration_files::EnumerationV1> enumeration_files_;
  const RollingStockNumberFunction rolling_stock_number_;
  const platform::vx::messages::Clock clock_;

  // Serialises the forwarding of snapshots, so that the number used by one snapshot's outputs and its
  // advance belong together.
  platform::base::Mutex lock_;
  // Written only under lock_; atomic so that SequenceNumber can read it while a snapshot is forwarded.
  std::atomic<std::int64_t> sequence_number_{1};
};

}  // namespace qel::counter
