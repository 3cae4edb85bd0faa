/*
 * Keeps a service's metrics and statistics entries and writes them to two spool files from a
 * background task. WithConfig has to come first: it sets the service name, which is part of every
 * lookup key, and Start refuses to run without it. Rate and Histogram return the metric of a given
 * name, creating it on first use. A flush gathers the lines of all metrics, then those of all
 * entries, and publishes each text through a temporary file. Metrics and entries have separate
 * locks, held while lines are gathered but not while files are written.
 */
#include "platform/chainmonitoring/registry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/stop_wait.hpp"
#include "platform/chainmonitoring/name.hpp"
#include "platform/chainmonitoring/spool_file.hpp"
#include "platform/logging/log.hpp"

namespace platform::chainmonitoring {
namespace {

using namespace std::chrono_literals;

constexpr base::Duration kDefaultFlushInterval = 5s;
// Both headers are written even when no line follows, so an empty registry still publishes its
// files.
constexpr std::string_view kMetricsMarker = "<<<kz_generic_metrics>>>\n";
constexpr std::string_view kStatsHeader = "<<<stats>>>\nFORMAT=MLF1\n";

// True unless a status query reports that `path` does not exist (other errors, such as a missing
// permission, leave the path accepted).
bool MayExist(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 || errno != ENOENT;
}

// The lookup key of an identifier: its parts joined by NUL, which no valid name contains.
void BuildKey(std::string& key, std::string_view check, std::string_view title, std::string_view subtitle) {
  // Service "svc", title "T" and subtitle "s" give svc, NUL, T, NUL, s; without a subtitle the key
  // ends after the title. The separator keeps "ab" + "c" apart from "a" + "bc". Assigning reuses
  // the memory the caller's string already has.
  key.assign(check);
  key += '\0';
  key += title;
  if (!subtitle.empty()) {
    key += '\0';
    key += subtitle;
  }
}

// Writes `contents` (the lines of `count` entries) to a temporary file and moves it to `destination`.
// `kind` names the file in logs and errors: "generic metrics" or "stats".
base::Result<void> PublishSpoolFile(std::string_view kind, const std::string& file_name,
                                    const std::string& destination, std::string_view contents,
                                    std::size_t count) {
  // The whole text goes to a temporary file first, so a failed write leaves the destination as it
  // was.
  auto temporary =
      WriteTemporaryFile(file_name, contents, fmt::format("failed to create temporary {} spool file", kind));
  if (!temporary) return base::Fail(temporary.error());
  logging::Trace("Flushing {} Chain Monitoring {} to {}", count, kind, *temporary);
  logging::Trace("Moving temporary {} spool file from {} to {}", kind, *temporary, destination);
  if (auto moved = MoveOrCopyFile(*temporary, destination); !moved) {
    // The returned text is fixed; the cause goes to the debug log.
    logging::WithError(moved.error()).Debug("Cannot move or copy the temporary {} spool file", kind);
    return base::Fail(fmt::format("failed to move or copy temporary {} spool file to spool directory", kind));
  }
  return {};
}

// The lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char can hold.
std::string Lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// The first accepted configuration stays; later calls change nothing. A bad service name refuses
// the whole configuration and leaves the registry unconfigured, so another call can still succeed.
// Every other unusable value is only logged, and its default applies.
ChainMonitoring& ChainMonitoring::WithConfig(const ChainMonitoringConfig& config) {
  if (is_configured_) return *this;

  if (config.service.empty() || !IsValidName(config.service)) {
    logging::WithError(base::Error("invalid service name, is empty, contains spaces or special characters"))
        .Error("Cannot set Chain Monitoring service name");
    return *this;
  }
  service_name_ = config.service;

  if (MayExist(config.spool_directory)) {
    spool_directory_ = config.spool_directory;
  } else {
    logging::WithError(base::Error("spool directory doesn't exist"))
        .Debug("Cannot set Chain Monitoring spool directory, using defaults");
  }

  // An empty file name passes this check; SpoolFileBase then uses the service name in lower case.
  if (IsValidName(config.spool_file_name)) {
    spool_file_name_ = config.spool_file_name;
  } else {
    logging::WithError(base::Error("invalid spool file name, contains spaces or special characters"))
        .Debug("Cannot set Chain Monitoring spool file name, using defaults");
  }

  if (config.flush_interval > base::Duration::zero()) {
    flush_interval_ = config.flush_interval;
  } else {
    logging::Debug("Using default value for Chain Monitoring flush interval");
  }
  if (config.aggregation_interval > base::Duration::zero()) {
    aggregation_interval_ = config.aggregation_interval;
  } else {
    logging::Debug("Using default value for Chain Monitoring aggregation interval");
  }

  is_configured_ = true;
  return *this;
}

base::Result<void> ChainMonitoring::Start(base::TaskGroup* tasks) {
  if (!is_configured_) return base::Fail("configuration not set");
  if (tasks == nullptr) return base::Fail("waitgroup not provided");
  // Tests the directory that will really be used, which includes the default one that WithConfig
  // does not look at.
  if (!MayExist(SpoolDirectory())) return base::Fail("spool directory does not exist");

  logging::Debug("Starting Chain Monitoring client");
  const base::Duration interval = FlushPeriod();
  // Records a turn before the task runs, so LastFlushTurn gives a current time during the wait for
  // the first flush too.
  BeatFlushTurn();
  // The task keeps its registry alive until it has ended, whoever else lets go of it.
  tasks->Start([self = weak_from_this().lock(), this, interval](std::stop_token stop) {
    (void)self;
    RunFlushTask(stop, interval);
  });
  return {};
}

// Runs until a stop is requested; the request ends the loop before the next flush, and no final
// flush is made. The interval must be positive, which FlushPeriod ensures, or the loop that
// advances next_tick would never end.
void ChainMonitoring::RunFlushTask(std::stop_token stop, base::Duration interval) {
  using SteadyClock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<SteadyClock::duration>(interval);
  auto next_tick = SteadyClock::now() + period;
  bool tick_pending = false;
  // Every failed flush is logged at error level (platform alerting counts these lines); the first
  // successful flush after failures says so once.
  std::size_t failed_in_a_row = 0;

  while (true) {
    if (!tick_pending) base::WaitUntilUnlessStopped(stop, next_tick);
    // Tested on every turn, including those that skip the wait, so a task whose flushes take
    // longer than the period can still be stopped.
    if (stop.stop_requested()) break;
    if (auto flushed = Flush(); !flushed) {
      logging::WithError(flushed.error()).Error("Failed to flush Chain Monitoring data");
      ++failed_in_a_row;
    } else if (failed_in_a_row > 0) {
      logging::Info("Chain Monitoring data flushed again after {} failed flushes", failed_in_a_row);
      failed_in_a_row = 0;
    }
    // Recorded after failed flushes as well: it shows that the task is still running, not that the
    // files were written.
    BeatFlushTurn();
    // Like a ticker with room for one tick: a tick that fell due during the flush starts the next flush
    // at once; the ticks after it that also fell due are dropped.
    const auto now = SteadyClock::now();
    tick_pending = now >= next_tick;
    while (next_tick <= now) next_tick += period;
  }

  logging::Debug("Stopping Chain Monitoring client");
}

// Returns the metric stored under the key, or calls `create` and stores the result. Null means
// that creation failed, which is logged, or that the key belongs to a metric of another kind: a
// title taken by a rate cannot serve as a histogram.
template <class Kind, class Create>
Kind* ChainMonitoring::FindOrCreate(std::string_view title, std::string_view subtitle,
                                    std::string_view kind_name, Create create) {
  // Kept per thread between calls, so repeated lookups reuse its memory and the key can be built
  // before the lock is taken.
  thread_local std::string key;
  BuildKey(key, service_name_, title, subtitle);

  // Held from lookup to insertion, so two threads asking for the same new title get the same
  // metric.
  base::MutexLock lock(metrics_lock_);
  if (auto it = index_.find(key); it != index_.end()) return dynamic_cast<Kind*>(it->second);

  auto created = create();
  if (!created) {
    logging::WithError(created.error()).Error("Cannot add Chain Monitoring {} metric", kind_name);
    return nullptr;
  }
  Kind* metric = created->get();
  index_.emplace(key, metric);
  metrics_.push_back(std::move(*created));
  // Keeps the list in the order of the spool file. Sorting moves the owning pointers, not the
  // metrics, so the addresses in index_ and those handed out earlier stay valid.
  std::ranges::stable_sort(metrics_, std::less<>(), [](const auto& m) { return m->GetTitle(); });
  logging::Debug("Added Chain Monitoring {} metric {} for check {}", kind_name, metric->GetTitle(),
                 metric->GetCheck());
  return metric;
}

chainmonitoring::Rate* ChainMonitoring::Rate(std::string_view title, std::string_view subtitle) {
  return FindOrCreate<chainmonitoring::Rate>(title, subtitle, "rate", [&] {
    return NewRate(service_name_, std::string(title), std::string(subtitle));
  });
}

// Looks up without creating. An unknown name and a title that belongs to another kind of metric
// both give 0, which cannot be told from a rate that stands at 0.
std::uint64_t ChainMonitoring::RateValue(std::string_view title, std::string_view subtitle) const {
  std::string key;
  BuildKey(key, service_name_, title, subtitle);
  base::MutexLock lock(metrics_lock_);
  auto it = index_.find(key);
  if (it == index_.end()) return 0;
  const auto* rate = dynamic_cast<const chainmonitoring::Rate*>(it->second);
  return rate != nullptr ? rate->GetValue() : 0;
}

chainmonitoring::Histogram* ChainMonitoring::Histogram(std::string_view title) {
  return FindOrCreate<chainmonitoring::Histogram>(title, "", "histogram", [&] {
    // Worked out only when the histogram is created; an existing one keeps the interval it was
    // given.
    const base::Duration interval =
        aggregation_interval_ > base::Duration::zero() ? aggregation_interval_ : UnitRatePeriod(kDefaultRate);
    return NewHistogram(service_name_, std::string(title), interval);
  });
}

base::Duration ChainMonitoring::FlushPeriod() const {
  return flush_interval_ > base::Duration::zero() ? flush_interval_ : kDefaultFlushInterval;
}

std::chrono::steady_clock::time_point ChainMonitoring::LastFlushTurn() const {
  using SteadyClock = std::chrono::steady_clock;
  return SteadyClock::time_point(SteadyClock::duration(last_flush_turn_ns_.load(std::memory_order_relaxed)));
}

// Stores the steady clock's raw tick count, which LastFlushTurn turns back into a time point.
// Relaxed order is enough because no other data is handed over with it.
void ChainMonitoring::BeatFlushTurn() {
  last_flush_turn_ns_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                            std::memory_order_relaxed);
}

std::string ChainMonitoring::SpoolDirectory() const {
  return spool_directory_.empty() ? std::string(kDefaultSpoolDirectory) : spool_directory_;
}

// With service "Svc" and no file name set, the files are "svc.txt" and "svc_stats.txt".
std::string ChainMonitoring::SpoolFileBase() const {
  return spool_file_name_.empty() ? Lower(service_name_) : spool_file_name_;
}

std::string ChainMonitoring::GetMetricsSpoolFilePath() const {
  return SpoolDirectory() + "/" + SpoolFileBase() + ".txt";
}

std::string ChainMonitoring::GetStatsSpoolFilePath() const {
  return SpoolDirectory() + "/" + SpoolFileBase() + "_stats.txt";
}

// A failure with the metrics file ends the flush, so the stats file is not written in that turn.
base::Result<void> ChainMonitoring::Flush() {
  if (auto metrics = FlushMetrics(); !metrics) return metrics;
  return FlushStats();
}

base::Result<void> ChainMonitoring::FlushMetrics() {
  std::string contents(kMetricsMarker);
  std::size_t count = 0;
  {
    // Released before the file is written, so threads looking up metrics do not wait for the disk.
    // The count is that of the metrics, including those without a value, which add no line.
    base::MutexLock lock(metrics_lock_);
    count = metrics_.size();
    for (const auto& metric : metrics_) {
      for (const std::string& line : metric->GetLines()) {
        contents += line;
        contents += '\n';
      }
    }
  }
  return PublishSpoolFile("generic metrics", SpoolFileBase() + ".txt", GetMetricsSpoolFilePath(), contents,
                          count);
}

base::Result<void> ChainMonitoring::FlushStats() {
  std::string contents(kStatsHeader);
  std::size_t count = 0;
  {
    // The time is taken inside the loop, so entries of one file can carry different times. Metric
    // lines have no time in front.
    base::MutexLock lock(stats_lock_);
    count = stats_.size();
    for (const auto& entry : stats_) {
      // One time for all lines of an entry.
      const std::string time = GetChainMonitoringTimestamp(std::chrono::system_clock::now());
      for (const std::string& line : entry->GetLines()) {
        contents += time;
        contents += ' ';
        contents += line;
        contents += '\n';
      }
    }
  }
  return PublishSpoolFile("stats", SpoolFileBase() + "_stats.txt", GetStatsSpoolFilePath(), contents, count);
}

}  // namespace platform::chainmonitoring
