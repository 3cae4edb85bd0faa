// The process-wide structured logger.
//
// Every component logs through the free functions below: a level, a message (a fmt format and its
// arguments) and optional named fields. A failed operation's error travels as the field "error", never
// inside the message:
//
//   logging::Info("HTTP interface starting on {}", address);
//   logging::WithError(err).Warn("Failed to start Chainmonitoring client");
//   logging::WithField("path", path).WithError(err).Warn("Invalid path {}", path);
//
// Until InitLogger (init.hpp) runs, entries of level info and more severe go to standard error in the text
// form. A panic entry is written and then terminates the process abnormally (after running the handlers
// armed with AtPanic); a fatal entry is written and then ends the process with status 1.
//
// Thread safety: every function here may be called from any thread. Each entry is formatted first and
// written as one unit, so lines of different threads never interleave.
#pragma once

#include <fmt/format.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"

namespace platform::logging {

// Most severe first; the numbers are the levels' codes.
enum class Level : int {
  kPanic = 0,
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kTrace = 6
};

// "panic", "fatal", "error", "warning", "info", "debug", "trace".
std::string_view LevelName(Level level);

// A level name in any letter case, "warn" included; nullopt for anything else (the empty text included).
std::optional<Level> ParseLevel(std::string_view text);

struct Field {
  std::string key;
  std::string value;
};
using Fields = std::vector<Field>;

// True when an entry of `level` would reach at least one output: lets hot paths skip formatting.
bool Enabled(Level level);

// Writes one entry (the fields in any order; outputs sort them). Returns for every level but panic and
// fatal, which end the process.
void Write(Level level, std::string message, Fields fields);

// Arms `handler` to run when a panic entry terminates the process: the shutdown steps that start-up has
// already armed (for example destroying the chain-monitoring registry). Handlers run in reverse order of
// arming, on the panicking thread.
void AtPanic(std::function<void()> handler);

// An entry under construction: collect fields, then log it once at one level.
class Entry {
 public:
  Entry() = default;

  Entry& With(std::string key, std::string value) & {
    fields_.push_back({std::move(key), std::move(value)});
    return *this;
  }
  Entry&& With(std::string key, std::string value) && {
    return std::move(With(std::move(key), std::move(value)));
  }
  Entry& WithError(const base::Error& error) & { return With("error", error.Text()); }
  Entry&& WithError(const base::Error& error) && { return std::move(WithError(error)); }

  template <class... Args>
  void Trace(fmt::format_string<Args...> format, Args&&... args) const {
    Log(Level::kTrace, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Debug(fmt::format_string<Args...> format, Args&&... args) const {
    Log(Level::kDebug, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Info(fmt::format_string<Args...> format, Args&&... args) const {
    Log(Level::kInfo, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Warn(fmt::format_string<Args...> format, Args&&... args) const {
    Log(Level::kWarning, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Error(fmt::format_string<Args...> format, Args&&... args) const {
    Log(Level::kError, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  [[noreturn]] void Fatal(fmt::format_string<Args...> format, Args&&... args) const {
    Write(Level::kFatal, fmt::format(format, std::forward<Args>(args)...), fields_);
    std::abort();  // not reached: Write ends the process
  }
  template <class... Args>
  [[noreturn]] void Panic(fmt::format_string<Args...> format, Args&&... args) const {
    Write(Level::kPanic, fmt::format(format, std::forward<Args>(args)...), fields_);
    std::abort();  // not reached: Write ends the process
  }

 private:
  template <class... Args>
  void Log(Level level, fmt::format_string<Args...> format, Args&&... args) const {
    if (!Enabled(level)) return;
    Write(level, fmt::format(format, std::forward<Args>(args)...), fields_);
  }

  Fields fields_;
};

inline Entry WithField(std::string key, std::string value) {
  return Entry().With(std::move(key), std::move(value));
}
inline Entry WithError(const base::Error& error) { return Entry().WithError(error); }

template <class... Args>
void Trace(fmt::format_string<Args...> format, Args&&... args) {
  Entry().Trace(format, std::forward<Args>(args)...);
}
template <class... Args>
void Debug(fmt::format_string<Args...> format, Args&&... args) {
  Entry().Debug(format, std::forward<Args>(args)...);
}
template <class... Args>
void Info(fmt::format_string<Args...> format, Args&&... args) {
  Entry().Info(format, std::forward<Args>(args)...);
}
template <class... Args>
void Warn(fmt::format_string<Args...> format, Args&&... args) {
  Entry().Warn(format, std::forward<Args>(args)...);
}
template <class... Args>
void Error(fmt::format_string<Args...> format, Args&&... args) {
  Entry().Error(format, std::forward<Args>(args)...);
}
template <class... Args>
[[noreturn]] void Fatal(fmt::format_string<Args...> format, Args&&... args) {
  Entry().Fatal(format, std::forward<Args>(args)...);
}
template <class... Args>
[[noreturn]] void Panic(fmt::format_string<Args...> format, Args&&... args) {
  Entry().Panic(format, std::forward<Args>(args)...);
}

}  // namespace platform::logging
