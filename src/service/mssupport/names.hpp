// The names under which the service reports itself in its outputs: the service's name, sent as
// "x-generated-by" on every AMQP message, and the device name of the gateway documents and AMQP bodies.
// (qel::config::kServiceName is the same name for configuration, health and chain monitoring.)
#pragma once

#include <string_view>

namespace qel::mssupport {

inline constexpr std::string_view kServiceName = "qel_kvor";
inline constexpr std::string_view kDeviceName = "veltrano";

}  // namespace qel::mssupport
