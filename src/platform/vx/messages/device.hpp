// Device: the device a counters, events or measurements document speaks about, and its builder.
//
// Its JSON form has two shapes (see AppendJson in json.hpp): with OmitEmptySoftwareConfiguration false the
// member "softwareConfiguration" is always written ("" when absent); with true it is left out when absent.
// A present value is written even when it is the empty string.
//
// Plain values owned by the caller; not thread-safe, copy them freely.
#pragma once

#include <optional>
#include <string>

#include "platform/base/error.hpp"

namespace platform::vx::messages {

struct Device {
  std::string name;
  std::optional<std::string> software_configuration;
  bool omit_empty_software_configuration = false;
  std::optional<std::string> hardware_revision;

  bool operator==(const Device&) const = default;
};

class DeviceBuilder {
 public:
  DeviceBuilder& WithName(std::string name);
  DeviceBuilder& WithSoftwareConfiguration(std::string software_configuration);
  DeviceBuilder& WithOmitEmptySoftwareConfiguration(bool omit);
  DeviceBuilder& WithHardwareRevision(std::string hardware_revision);

  // Error: "missing required field \"Name\"" for an empty name.
  base::Result<Device> Build() const;

 private:
  Device device_;
};

inline DeviceBuilder NewDeviceBuilder() { return DeviceBuilder(); }

}  // namespace platform::vx::messages
