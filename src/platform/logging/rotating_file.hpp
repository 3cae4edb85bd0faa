// A size-limited log file that moves itself aside when full and removes old rotated files.
//
// The file is opened at the first write: an existing file is appended to, unless that first write would
// make it reach the maximum size, in which case it is rotated first. A write larger than the maximum size
// is refused. A write that would make the file larger than the maximum size rotates it first: the file is
// renamed to "<name without extension>-<UTC time>.<extension>" (service.log becomes
// service-2023-06-20T12-15-29.000.log) and a new file is opened under the configured name.
//
// Missing directories are created with permissions rwxr-xr-x. A new file gets rw------- unless a file of
// that name existed before, whose permissions (and owner, where allowed) it takes.
//
// Rotated files beyond the `max_backups` newest and those older than `max_age` (both judged by the time in
// their names) are deleted after the file is first opened and after every rotation, by a worker thread
// that the writer owns. Destroying the writer finishes a requested clean-up, then stops and joins that
// thread.
//
// Thread safety: Write may be called from any thread; calls are serialised by the writer's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/logging/output.hpp"

namespace platform::logging {

// The clock the writer names rotated files by and judges their age with.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct RotatingFileOptions {
  std::string filename;
  std::int64_t max_size_bytes = 0;
  int max_backups = 3;
  std::chrono::system_clock::duration max_age = std::chrono::hours(24);
  WallClock clock = [] { return std::chrono::system_clock::now(); };
};

// The maximum size for a size limit configured in megabytes (1 megabyte = 1,048,576 bytes): 5 megabytes
// when absent, 100 when 0. A negative limit gives a negative size, which refuses every write.
std::int64_t MaxSizeBytes(std::optional<std::int64_t> megabytes);

// The name a file is moved to when it is rotated at `time`.
std::string RotatedName(std::string_view filename, std::chrono::system_clock::time_point time);

class RotatingFile final : public Sink {
 public:
  explicit RotatingFile(RotatingFileOptions options);
  ~RotatingFile() override;

  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends `data` as one unit, rotating first where needed. A file that cannot be opened is reported on
  // standard error ("Failed to open log file, <error>") once, until it could be opened again: the writes
  // of a log file are otherwise not reported, and its entries would be lost without a trace.
  base::Result<void> Write(std::string_view data) EXCLUDES(mutex_) override;

 private:
  base::Result<void> OpenExistingOrNew(std::size_t write_length) REQUIRES(mutex_);
  base::Result<void> OpenNew() REQUIRES(mutex_);
  base::Result<void> Rotate() REQUIRES(mutex_);
  void RequestCleanup() REQUIRES(mutex_) EXCLUDES(cleanup_mutex_);
  void RunCleanups(const std::stop_token& stop) EXCLUDES(cleanup_mutex_);
  void Cleanup() const;

  const RotatingFileOptions options_;

  base::Mutex mutex_;
  base::UniqueFd fd_ GUARDED_BY(mutex_);
  bool open_failed_ GUARDED_BY(mutex_) = false;  // the last attempt to open failed and was reported
  std::int64_t size_ GUARDED_BY(mutex_) = 0;

  base::Mutex cleanup_mutex_;
  std::condition_variable cleanup_wanted_;  // signalled when a clean-up is requested or the worker stops
  bool cleanup_pending_ GUARDED_BY(cleanup_mutex_) = false;

  // Started at the first clean-up request (under mutex_); declared last so that it is stopped and joined
  // before the members it uses are destroyed.
  std::jthread cleanup_worker_;
};

}  // namespace platform::logging
