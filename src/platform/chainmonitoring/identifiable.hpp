// Identifiable: what the chain-monitoring registry sees of a metric: who it belongs to, its title, and the
// lines it contributes to the metrics spool file.
//
// Metrics are owned by the registry. The identity (check, title, subtitle) never changes after creation;
// GetLines takes the metric's own lock, so every operation may be called from any thread.
#pragma once

#include <string>
#include <vector>

namespace platform::chainmonitoring {

class Identifiable {
 public:
  virtual ~Identifiable() = default;

  // The first field of every line: the registry's service name.
  virtual const std::string& GetCheck() const = 0;
  // Check, title and, when not empty, subtitle.
  virtual std::vector<std::string> GetIdentifier() const = 0;
  // The title, or "title,subtitle" when there is a subtitle: the order of metrics in the spool file.
  virtual std::string GetTitle() const = 0;
  // The spool lines (without line ends); none while no value was ever set.
  virtual std::vector<std::string> GetLines() = 0;
};

}  // namespace platform::chainmonitoring
