// Test support for the payload conversion tests: lookups over a fixed set of values, fields built in one
// expression, and the log entries written while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/amqp/builders/conversion.hpp"
#include "testing/json_log_capture.hpp"

namespace platform::amqp::builders::testing {

inline Field MakeField(std::string name, std::string type, std::vector<Field> sub_fields = {}) {
  Field field;
  field.name = std::move(name);
  field.type = std::move(type);
  field.fields = std::move(sub_fields);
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

// The log entries written while a test runs.
using qel::testing::LogEntry;
using LogCaptureTest = qel::testing::JsonLogCaptureTest;

}  // namespace platform::amqp::builders::testing
