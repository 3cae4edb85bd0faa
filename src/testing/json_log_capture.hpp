// Test support: a fixture that captures every log entry, debug included, as JSON lines for the life of the
// test, and reads them back as LogEntry values (level, message and the "error" field, empty when absent).
//
// The logger is process-wide: the fixture attaches its sink in SetUp and resets the logger in TearDown, so
// tests that use it must not run in parallel within one process (gtest runs them one after another).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logging/output.hpp"
#include "testing/capture_sink.hpp"

namespace qel::testing {

struct LogEntry {
  std::string level;
  std::string message;
  std::string error;
  bool operator==(const LogEntry&) const = default;
};

inline void PrintTo(const LogEntry& entry, std::ostream* os) {
  *os << entry.level << ": " << entry.message;
  if (!entry.error.empty()) *os << " error=" << entry.error;
}

class JsonLogCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::logging::CaptureLogger(log_, platform::logging::Level::kDebug,
                                     platform::logging::LineForm::kJson);
  }
  void TearDown() override { platform::logging::ResetLogger(); }

  // Every entry so far, in the order written.
  std::vector<LogEntry> Logged() const {
    std::vector<LogEntry> entries;
    for (const std::string& line : log_->Lines()) {
      const auto json = nlohmann::json::parse(line);
      entries.push_back({json.value("level", ""), json.value("message", ""), json.value("error", "")});
    }
    return entries;
  }

  // The messages of the entries of one level.
  std::vector<std::string> Logged(std::string_view level) const {
    std::vector<std::string> messages;
    for (const LogEntry& entry : Logged()) {
      if (entry.level == level) messages.push_back(entry.message);
    }
    return messages;
  }

  const std::shared_ptr<platform::logging::CaptureSink> log_ =
      std::make_shared<platform::logging::CaptureSink>();
};

}  // namespace qel::testing
