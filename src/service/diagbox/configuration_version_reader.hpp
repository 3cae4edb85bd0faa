// ConfigurationVersionReader: the configuration versions and the software version the Diagbox last
// reported, as the senders put them into the device part of their messages.
//
// Implementations must allow calls from any thread at any time.
#pragma once

#include <string>
#include <string_view>

namespace qel::diagbox {

class ConfigurationVersionReader {
 public:
  virtual ~ConfigurationVersionReader() = default;
  // The version the Diagbox last reported having for `configuration_type`; "unknown" when none or empty.
  virtual std::string GetConfigurationVersion(std::string_view configuration_type) const = 0;
  // The Diagbox's last reported software version; "unknown" when empty.
  virtual std::string GetSoftwareVersion() const = 0;
};

}  // namespace qel::diagbox
