/*
 * Turns a YAML file into the map from feature name to boolean that IsEnabled looks up. New checks
 * each section in the same way but keeps only the one called "features", and the first problem
 * ends it with an error instead of a partial set. IsEnabled answers true for an unknown name, so a
 * misspelt entry leaves its feature on.
 */
#include "service/featuretoggle/featuretoggle.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/base/file.hpp"
#include "platform/base/system_error.hpp"
#include "platform/config/yaml.hpp"
#include "platform/logging/log.hpp"

namespace qel::featuretoggle {
namespace {

using platform::base::Fail;
using platform::base::Result;
using platform::config::Node;

// YAML booleans, with the older spellings that a boolean setting also accepts.
Result<bool> DecodeToggle(const std::string& name, const Node& value) {
  if (value.kind == Node::Kind::kScalar) {
    if (value.type == Node::Type::kBool) return value.bool_value;
    static constexpr std::string_view kOn[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
    static constexpr std::string_view kOff[] = {"n", "N", "no", "No", "NO", "off", "Off", "OFF"};
    // Spellings are matched exactly: "On" gives true, while "oN" falls through to the error below.
    if (value.type == Node::Type::kText) {
      if (std::ranges::find(kOn, value.text) != std::end(kOn)) return true;
      if (std::ranges::find(kOff, value.text) != std::end(kOff)) return false;
    }
  }
  return Fail(platform::base::Errorf("toggle \"{}\": expected a boolean, got {}", name, Describe(value)));
}

}  // namespace

Result<FeatureToggles> FeatureToggles::New(const std::string& path) {
  auto contents = platform::base::ReadFile(path);
  if (!contents) return Fail(contents.error());
  auto document = platform::config::ParseYaml(*contents);
  if (!document) return Fail(document.error());
  // An empty file parses to null, which has no members, so the loop is skipped and everything
  // stays enabled.
  if (document->kind != Node::Kind::kNull && document->kind != Node::Kind::kMapping) {
    return Fail(platform::base::Errorf("expected a mapping at the top level, got {}", Describe(*document)));
  }

  FeatureToggles toggles;
  // Kept apart from the map, because "features:" with nothing under it also leaves the map empty
  // but must not cause the warning.
  bool has_features = false;
  for (const auto& [key, section] : document->members) {
    // Applies to ignored sections too: "version: 1" beside a valid "features" is an error.
    if (section.kind != Node::Kind::kNull && section.kind != Node::Kind::kMapping) {
      return Fail(platform::base::Errorf("entry \"{}\": expected a mapping, got {}", key, Describe(section)));
    }
    std::unordered_map<std::string, bool> values;
    for (const auto& [name, value] : section.members) {
      auto enabled = DecodeToggle(name, value);
      if (!enabled) return Fail(enabled.error().Wrap(fmt::format("entry \"{}\"", key)));
      values.emplace(name, *enabled);
    }
    if (key == "features") {
      has_features = true;
      toggles.features_ = std::move(values);
    }
  }
  if (!has_features) platform::logging::Warn("missing zant_features_file in config");
  return toggles;
}

bool FeatureToggles::IsEnabled(std::string_view name) const {
  auto it = features_.find(std::string(name));
  return it == features_.end() || it->second;
}

}  // namespace qel::featuretoggle
