#include "platform/vx/messages/device.hpp"

#include <utility>

namespace platform::vx::messages {

DeviceBuilder& DeviceBuilder::WithName(std::string name) {
  device_.Name = std::move(name);
  return *this;
}

DeviceBuilder& DeviceBuilder::WithSoftwareConfiguration(std::string software_configuration) {
  device_.SoftwareConfiguration = std::move(software_configuration);
  return *this;
}

DeviceBuilder& DeviceBuilder::WithOmitEmptySoftwareConfiguration(bool omit) {
  device_.OmitEmptySoftwareConfiguration = omit;
  return *this;
}

DeviceBuilder& DeviceBuilder::WithHardwareRevision(std::string hardware_revision) {
  device_.HardwareRevision = std::move(hardware_revision);
  return *this;
}

base::Result<Device> DeviceBuilder::Build() const {
  if (device_.Name.empty()) return base::Fail("missing required field \"Name\"");
  return device_;
}

}  // namespace platform::vx::messages
