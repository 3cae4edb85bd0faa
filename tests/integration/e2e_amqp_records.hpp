// Reading the AMQP test peer's records in the end-to-end tests: typed values in a form that compares as a
// whole, and the parts of the service's message envelope. Plain functions, usable from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "e2e_times.hpp"

namespace qel::testing::e2e {

using json = nlohmann::json;

// A typed value of the peer's records in a form that compares as a whole: a scalar becomes {type: value},
// a map an object from key text to the plain value, a list an array, an array {"array": [...]}. So
// {"string": "E1"}, {"long": "1"}, {"float": 52.099998474121094}, {"null": null}.
inline json Plain(const json& node) {
  const std::string type = node.value("type", "");
  if (type == "map") {
    json object = json::object();
    for (const json& pair : node["value"]) {
      // Keys of the service's maps are strings; any other key shows its type, so that it cannot pass.
      const json& key = pair[0];
      const std::string text =
          key["value"].is_string() ? key["value"].get<std::string>() : key["value"].dump();
      object[key["type"] == "string" ? text : key["type"].get<std::string>() + ":" + text] = Plain(pair[1]);
    }
    return object;
  }
  if (type == "list" || type == "array") {
    json items = json::array();
    for (const json& item : node["value"]) items.push_back(Plain(item));
    return type == "list" ? items : json{{"array", items}};
  }
  return json{{type, node["value"]}};
}

// Typed scalars as Plain writes them.
inline json Str(std::string_view text) { return json{{"string", text}}; }
inline json Long(std::int64_t value) { return json{{"long", std::to_string(value)}}; }
inline json Ulong(std::uint64_t value) { return json{{"ulong", std::to_string(value)}}; }
inline json Float(float value) { return json{{"float", static_cast<double>(value)}}; }
inline json Null() { return json{{"null", nullptr}}; }
template <typename T>
json Typed(std::string_view type, T value) {
  return json{{type, value}};
}

// The application properties of a unit-1234 message with sequence number `sequence`, plain. They form a
// map, so their order on the wire carries no meaning.
inline json EnvelopeProperties(std::int64_t sequence) {
  return json{{"x-generated-by", Str("qel_kvor")},
              {"sequence", Long(sequence)},
              {"designation", Typed("ushort", 1234)}};
}

// The application properties of a peer record, plain.
inline json ApplicationProperties(const json& message) {
  return Plain(json{{"type", "map"}, {"value", message["application_properties"]}});
}

// The sequence number of a peer record.
inline std::int64_t Sequence(const json& message) {
  for (const json& pair : message["application_properties"]) {
    if (pair[0]["value"] == "sequence") return std::stoll(pair[1]["value"].get<std::string>());
  }
  return -1;
}

// The creation and expiry times of a peer record, milliseconds since the epoch.
inline std::int64_t CreationTime(const json& message) {
  return std::stoll(message["properties"]["creation-time"]["value"].get<std::string>());
}
inline std::int64_t ExpiryTime(const json& message) {
  return std::stoll(message["properties"]["absolute-expiry-time"]["value"].get<std::string>());
}

// The body's root map, plain: the body is a list holding one map.
inline json RootMap(const json& message) {
  const json body = Plain(message["body"]);
  return body.is_array() && body.size() == 1 ? body[0] : json();
}

// True when `value` is a plain AMQP string holding a current local time of the service's zone (+01:00).
inline bool IsCurrentLocalText(const json& value, std::int64_t since) {
  if (!value.contains("string")) return false;
  const std::string text = value["string"].get<std::string>();
  const auto millis = ParseRfc3339(text);
  return text.ends_with("+01:00") && millis && IsCurrent(*millis, since);
}

}  // namespace qel::testing::e2e
