// A sink that keeps the lines written to it, for tests of code that logs.
//
// Owned through a shared_ptr by the test and by the logger output it is attached to. Thread-safe: lines
// may be written and read from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/mutex.hpp"
#include "platform/logging/output.hpp"

namespace platform::logging {

class CaptureSink final : public Sink {
 public:
  base::Result<void> Write(std::string_view line) EXCLUDES(mutex_) override {
    base::MutexLock lock(mutex_);
    lines_.emplace_back(line);
    return {};
  }

  std::vector<std::string> Lines() const EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    return lines_;
  }

  // The lines that contain `text`, in the order they were written.
  std::vector<std::string> LinesContaining(std::string_view text) const EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string_view::npos) found.push_back(line);
    }
    return found;
  }

  // Forgets the lines written so far.
  void Clear() EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    lines_.clear();
  }

 private:
  mutable base::Mutex mutex_;
  std::vector<std::string> lines_ GUARDED_BY(mutex_);
};

// Makes `sink` the logger's only output, at `level` and above in `form`, with the logger's own level set to
// `level`. A test undoes it with ResetLogger.
inline void CaptureLogger(std::shared_ptr<CaptureSink> sink, Level level, LineForm form) {
  DetachOutputs();
  SetLoggerLevel(level);
  AttachOutput({.level = level, .form = form, .sink = std::move(sink)});
}

}  // namespace platform::logging
