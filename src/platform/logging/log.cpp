// The process-wide logger.
//
// Locks, each held only for the scope named here and never two at a time:
// - Logger::mutex_ guards the current configuration pointer. Writers hold it only to copy the pointer;
//   SetLoggerLevel and friends hold it while building and publishing a new configuration.
// - Each attached output's mutex is held while its sink writes one line, so lines never interleave.
// - PanicHandlers::mutex_ guards the list of AtPanic handlers.
// A configuration is immutable once published; a writer keeps the one it copied alive until its entry is
// written, so reconfiguring never pulls an output from under a writer.
#include "platform/logging/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "platform/base/mutex.hpp"
#include "platform/base/system_error.hpp"
#include "platform/logging/output.hpp"
#include "platform/logging/text_format.hpp"

namespace platform::logging {
namespace {

constexpr int kNothingEnabled = -1;
constexpr int kFatalExitStatus = 1;
// A panic ends the process with status 2, as an unrecovered panic ends a Go program.
constexpr int kPanicExitStatus = 2;

// The most verbose level code some output would take, or kNothingEnabled: Enabled's only state, read
// without a lock on every log call.
constinit std::atomic<int> enabled_threshold{static_cast<int>(Level::kInfo)};

int Code(Level level) { return static_cast<int>(level); }

// Writes all of `text` to `fd`, retrying after interruptions and partial writes.
base::Result<void> WriteAll(int fd, std::string_view name, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::SystemError("write", name, errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

class FdSink final : public Sink {
 public:
  FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  base::Result<void> Write(std::string_view line) override { return WriteAll(fd_, name_, line); }

 private:
  const int fd_;
  const std::string name_;
};

struct AttachedOutput {
  explicit AttachedOutput(Output o) : output(std::move(o)) {}
  const Output output;
  base::Mutex mutex;  // held while the sink writes one line
};

struct Config {
  Level level = Level::kInfo;
  std::vector<std::shared_ptr<AttachedOutput>> outputs;
};

class Logger {
 public:
  Logger() { Publish(InitialConfig()); }

  std::shared_ptr<const Config> Current() EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    return current_;
  }

  // Replaces the configuration with `change` applied to a copy of it.
  template <class Change>
  void Update(Change change) EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    Config next = *current_;
    change(next);
    PublishLocked(std::move(next));
  }

  static Config InitialConfig() {
    Config config;
    config.outputs.push_back(std::make_shared<AttachedOutput>(Output{.level = Level::kTrace,
                                                                     .form = LineForm::kText,
                                                                     .sink = StandardErrorSink(),
                                                                     .report_failures = false}));
    return config;
  }

 private:
  void Publish(Config config) EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    PublishLocked(std::move(config));
  }

  void PublishLocked(Config config) REQUIRES(mutex_) {
    int most_verbose_output = kNothingEnabled;
    for (const auto& attached : config.outputs) {
      most_verbose_output = std::max(most_verbose_output, Code(attached->output.level));
    }
    enabled_threshold.store(std::min(Code(config.level), most_verbose_output), std::memory_order_relaxed);
    current_ = std::make_shared<const Config>(std::move(config));
  }

  base::Mutex mutex_;
  std::shared_ptr<const Config> current_ GUARDED_BY(mutex_);
};

// Never destroyed: threads that run until the process ends may log while static objects are destroyed.
Logger& TheLogger() {
  static Logger* const kLogger = new Logger();
  return *kLogger;
}

class PanicHandlers {
 public:
  void Add(std::function<void()> handler) EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    handlers_.push_back(std::move(handler));
  }

  // Runs the handlers, newest first, and ends the process. A second panicking thread waits here until the
  // first one has ended the process; a handler that panics ends it at once.
  [[noreturn]] void RunAndExit() EXCLUDES(mutex_) {
    thread_local bool running_here = false;
    if (running_here) Exit(kPanicExitStatus);
    running_here = true;
    static base::Mutex* const kOnePanic = new base::Mutex();
    kOnePanic->Lock();  // never unlocked: the process ends below
    std::vector<std::function<void()>> handlers;
    {
      base::MutexLock lock(mutex_);
      handlers = handlers_;
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
      try {
        (*it)();
      } catch (...) {
        // A failing shutdown step must not keep the others from running.
      }
    }
    Exit(kPanicExitStatus);
  }

  // Flushes C stdio buffers and ends the process without running static destructors, which other threads
  // may still be using.
  [[noreturn]] static void Exit(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
  }

 private:
  base::Mutex mutex_;
  std::vector<std::function<void()>> handlers_ GUARDED_BY(mutex_);
};

PanicHandlers& ThePanicHandlers() {
  static PanicHandlers* const kHandlers = new PanicHandlers();
  return *kHandlers;
}

void ReportWriteFailure(const base::Error& error) {
  const std::string report = "Failed to write to log, " + error.Text() + "\n";
  // Standard error is the last resort: a failure to report there has nowhere left to go.
  (void)WriteAll(STDERR_FILENO, "/dev/stderr", report);
}

// Formats an entry at most once per line form, and only for forms some output takes.
class Lines {
 public:
  Lines(Level level, const std::string& message, const Fields& fields)
      : time_(std::chrono::system_clock::now()), level_(level), message_(message), fields_(fields) {}

  const std::string& For(LineForm form) {
    if (form == LineForm::kText) {
      if (!text_) text_ = FormatTextLine(time_, level_, message_, fields_);
      return *text_;
    }
    if (!json_) json_ = FormatJsonLine(time_, level_, message_, fields_);
    return *json_;
  }

 private:
  const std::chrono::system_clock::time_point time_;
  const Level level_;
  const std::string& message_;
  const Fields& fields_;
  std::optional<std::string> text_;
  std::optional<std::string> json_;
};

void WriteToOutputs(Level level, const std::string& message, const Fields& fields) {
  const std::shared_ptr<const Config> config = TheLogger().Current();
  if (Code(level) > Code(config->level)) return;
  Lines lines(level, message, fields);
  for (const auto& attached : config->outputs) {
    const Output& output = attached->output;
    if (Code(level) > Code(output.level)) continue;
    const std::string& line = lines.For(output.form);
    base::Result<void> written;
    {
      base::MutexLock lock(attached->mutex);
      written = output.sink->Write(line);
    }
    if (!written && output.report_failures) ReportWriteFailure(written.error());
  }
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
    case Level::kError:
      return "error";
    case Level::kWarning:
      return "warning";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
    case Level::kTrace:
      return "trace";
  }
  return "unknown";
}

std::optional<Level> ParseLevel(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "warn") return Level::kWarning;
  for (Level level : {Level::kPanic, Level::kFatal, Level::kError, Level::kWarning, Level::kInfo,
                      Level::kDebug, Level::kTrace}) {
    if (lower == LevelName(level)) return level;
  }
  return std::nullopt;
}

bool Enabled(Level level) { return Code(level) <= enabled_threshold.load(std::memory_order_relaxed); }

void Write(Level level, std::string message, Fields fields) {
  WriteToOutputs(level, message, fields);
  if (level == Level::kFatal) PanicHandlers::Exit(kFatalExitStatus);
  if (level == Level::kPanic) ThePanicHandlers().RunAndExit();
}

void AtPanic(std::function<void()> handler) { ThePanicHandlers().Add(std::move(handler)); }

std::shared_ptr<Sink> StandardErrorSink() {
  static const auto* const kSink =
      new std::shared_ptr<Sink>(std::make_shared<FdSink>(STDERR_FILENO, "/dev/stderr"));
  return *kSink;
}

std::shared_ptr<Sink> StandardOutputSink() {
  static const auto* const kSink =
      new std::shared_ptr<Sink>(std::make_shared<FdSink>(STDOUT_FILENO, "/dev/stdout"));
  return *kSink;
}

void SetLoggerLevel(Level level) {
  TheLogger().Update([level](Config& config) { config.level = level; });
}

void AttachOutput(Output output) {
  auto attached = std::make_shared<AttachedOutput>(std::move(output));
  TheLogger().Update([&attached](Config& config) { config.outputs.push_back(std::move(attached)); });
}

void DetachOutputs() {
  TheLogger().Update([](Config& config) { config.outputs.clear(); });
}

void ResetLogger() {
  TheLogger().Update([](Config& config) { config = Logger::InitialConfig(); });
}

}  // namespace platform::logging
