// Feature toggles: a small YAML file, apart from the configuration, whose entries switch single features
// off. Its top level is a mapping whose every value is a mapping from name to boolean; the entry
// "features" is the toggle set, other entries of the same form are ignored.
//
//   features:
//     eventcontext: false
//     openevents: true
//
// Read once at start-up; read-only afterwards, so IsEnabled may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/error.hpp"

namespace qel::featuretoggle {

class FeatureToggles {
 public:
  // Reads and strictly decodes the file: a read error (an empty path included), a top level or an entry
  // of another shape, a value that is no boolean, or a duplicate key is an error. A file without
  // "features" logs a warning and switches nothing off.
  static platform::base::Result<FeatureToggles> New(const std::string& path);

  // The toggle's value; true for a name the file does not hold.
  bool IsEnabled(std::string_view name) const;

 private:
  std::unordered_map<std::string, bool> features_;
};

}  // namespace qel::featuretoggle
