// Test support for the payload conversion tests: lookups over a fixed set of values, fields built in one
// expression, and the log entries written while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/amqp/builders/conversion.hpp"
#include "platform/logging/output.hpp"
#include "testing/capture_sink.hpp"

namespace platform::amqp::builders::testing {

inline Field MakeField(std::string name, std::string type, std::vector<Field> sub_fields = {}) {
  Field field;
  field.Name = std::move(name);
  field.Type = std::move(type);
  field.Fields = std::move(sub_fields);
  return field;
}

// A lookup over `values` that records the names asked for in `asked` (when given).
inline Lookup LookupIn(std::map<std::string, Value> values, std::vector<std::string>* asked = nullptr) {
  return [values = std::move(values), asked](std::string_view name) -> base::Result<std::optional<Value>> {
    if (asked != nullptr) asked->emplace_back(name);
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

inline Lookup FailingLookup(std::string text) {
  return [text](std::string_view) -> base::Result<std::optional<Value>> { return base::Fail(text); };
}

struct LogEntry {
  std::string level;
  std::string message;
  bool operator==(const LogEntry&) const = default;
};

inline void PrintTo(const LogEntry& e, std::ostream* os) { *os << e.level << ": " << e.message; }

// Captures every entry, debug included, for the life of the test.
class LogCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { logging::CaptureLogger(log_, logging::Level::kDebug, logging::LineForm::kJson); }
  void TearDown() override { logging::ResetLogger(); }

  std::vector<LogEntry> Logged() const {
    std::vector<LogEntry> entries;
    for (const std::string& line : log_->Lines()) {
      const auto json = nlohmann::json::parse(line);
      entries.push_back({json.value("level", ""), json.value("message", "")});
    }
    return entries;
  }

  // The entries of one level.
  std::vector<std::string> Logged(std::string_view level) const {
    std::vector<std::string> messages;
    for (const LogEntry& entry : Logged()) {
      if (entry.level == level) messages.push_back(entry.message);
    }
    return messages;
  }

  const std::shared_ptr<logging::CaptureSink> log_ = std::make_shared<logging::CaptureSink>();
};

}  // namespace platform::amqp::builders::testing
