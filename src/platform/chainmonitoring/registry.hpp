// ChainMonitoring: the registry of the service's chain-monitoring metrics and the task that rewrites their
// spool files for the on-board monitoring agent.
//
// Every component counts through the registry it was given at construction:
// `registry->Rate(title, subtitle)->Increment()`, or feeds a histogram with
// `registry->Histogram(title)->Append(ms)`. A caller that receives no metric (nullptr: invalid title, or a
// metric of the other kind under the same identifier) does not count.
//
// Ownership: shared. Start-up creates the service's one registry and hands it to every component that
// counts; a test creates its own. Metrics are owned by their registry: a Rate* or Histogram* stays valid as
// long as the registry it came from is alive. The flush task keeps its registry alive until it has ended.
//
// Threads: every operation may be called from any thread. Locks, always taken in this order: the metrics
// lock (registration and the metrics flush; never held by counting), then a metric's own lock. The stats
// lock guards the stats list and its flush.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/duration.hpp"
#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"
#include "platform/base/task_group.hpp"
#include "platform/chainmonitoring/config.hpp"
#include "platform/chainmonitoring/generic_metric.hpp"
#include "platform/chainmonitoring/histogram.hpp"
#include "platform/chainmonitoring/identifiable.hpp"

namespace platform::chainmonitoring {

inline constexpr std::string_view kDefaultSpoolDirectory = "/var/lib/check_mk_agent/spool";

class ChainMonitoring : public std::enable_shared_from_this<ChainMonitoring> {
 public:
  ChainMonitoring() = default;
  ChainMonitoring(const ChainMonitoring&) = delete;
  ChainMonitoring& operator=(const ChainMonitoring&) = delete;

  // Applies `config` once; a registry that is already configured is returned unchanged. An empty or
  // invalid service name leaves the registry unconfigured (logged); invalid optional settings keep their
  // defaults (logged at debug level).
  ChainMonitoring& WithConfig(const ChainMonitoringConfig& config);

  // Starts the flush task on a thread owned by `tasks`, stopped by its stop signal. Errors:
  // "configuration not set", "waitgroup not provided", "spool directory does not exist".
  base::Result<void> Start(base::TaskGroup* tasks);

  // Find-or-create. nullptr when the title or subtitle breaks the name rule (logged), or when a histogram
  // holds the same identifier. An empty subtitle means none.
  chainmonitoring::Rate* Rate(std::string_view title, std::string_view subtitle);
  // The value of the rate `title`,`subtitle`; 0 while nothing has counted it. Creates nothing. For the
  // operator's status page, which reads a few dozen of them per request.
  std::uint64_t RateValue(std::string_view title, std::string_view subtitle) const EXCLUDES(metrics_lock_);
  // Find-or-create; nullptr when the title breaks the name rule (logged) or a rate holds the identifier.
  chainmonitoring::Histogram* Histogram(std::string_view title);

  // The spool directory (configured, or the default) joined with "<base>.txt" / "<base>_stats.txt".
  std::string GetMetricsSpoolFilePath() const;
  std::string GetStatsSpoolFilePath() const;

  // The period of the flush task: the configured flush interval, or 5 s.
  base::Duration FlushPeriod() const;

  // When the flush task last went round its loop (the clock's epoch before it started): its heartbeat,
  // which the service's watchdog reads. A running task turns once every FlushPeriod(), after its flush.
  std::chrono::steady_clock::time_point LastFlushTurn() const;

  // Writes both spool files once (the flush task does this every flush interval). The contents are
  // gathered under the locks; the files are written after they are released.
  base::Result<void> Flush() EXCLUDES(metrics_lock_, stats_lock_);

 private:
  template <class Kind, class Create>
  Kind* FindOrCreate(std::string_view title, std::string_view subtitle, std::string_view kind_name,
                     Create create) EXCLUDES(metrics_lock_);
  void RunFlushTask(std::stop_token stop, base::Duration interval);
  void BeatFlushTurn();
  base::Result<void> FlushMetrics() EXCLUDES(metrics_lock_);
  base::Result<void> FlushStats() EXCLUDES(stats_lock_);
  std::string SpoolDirectory() const;
  std::string SpoolFileBase() const;

  // Set by WithConfig before the flush task starts; read-only afterwards.
  std::string service_name_;
  std::string spool_directory_;
  std::string spool_file_name_;
  base::Duration flush_interval_{};
  base::Duration aggregation_interval_{};
  bool is_configured_ = false;

  // Nanoseconds of the steady clock at the flush task's latest turn; relaxed, it publishes nothing else.
  std::atomic<std::int64_t> last_flush_turn_ns_{0};

  mutable base::Mutex metrics_lock_;
  // registered metrics, sorted stably by title.
  std::vector<std::unique_ptr<Identifiable>> metrics_ GUARDED_BY(metrics_lock_);
  // Identifier (check, title, subtitle) -> metric, for the lookup of every count.
  std::unordered_map<std::string, Identifiable*> index_ GUARDED_BY(metrics_lock_);

  base::Mutex stats_lock_;
  std::vector<std::unique_ptr<Identifiable>> stats_ GUARDED_BY(stats_lock_);  // nothing adds to it
};

}  // namespace platform::chainmonitoring
