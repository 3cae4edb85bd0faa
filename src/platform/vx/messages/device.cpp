/*
 * Fills one private Device through chained setters and hands out a copy once the name is known to
 * be non-empty; the builder keeps its values, so it can be changed and built again.
 */
#include "platform/vx/messages/device.hpp"

#include <utility>

namespace platform::vx::messages {

DeviceBuilder& DeviceBuilder::WithName(std::string name) {
  device_.name = std::move(name);
  return *this;
}

DeviceBuilder& DeviceBuilder::WithSoftwareConfiguration(std::string software_configuration) {
  // Assigning even "" makes the optional present, which is a different state from never calling
  // this setter.
  device_.software_configuration = std::move(software_configuration);
  return *this;
}

DeviceBuilder& DeviceBuilder::WithOmitEmptySoftwareConfiguration(bool omit) {
  device_.omit_empty_software_configuration = omit;
  return *this;
}

DeviceBuilder& DeviceBuilder::WithHardwareRevision(std::string hardware_revision) {
  device_.hardware_revision = std::move(hardware_revision);
  return *this;
}

base::Result<Device> DeviceBuilder::Build() const {
  if (device_.name.empty()) return base::Fail("missing required field \"Name\"");
  return device_;
}

}  // namespace platform::vx::messages
