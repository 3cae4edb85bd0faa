// The names under which the service reports itself: the service's name (the default configuration path
// /etc/zant/qel_kvor.yml, the environment prefix QEL_KVOR_, the name in health answers, "x-generated-by" on
// every AMQP message and the name in open-event messages), and the device name of the gateway documents and
// AMQP bodies.
#pragma once

#include <string_view>

namespace qel::outputs {

inline constexpr std::string_view kServiceName = "qel_kvor";
inline constexpr std::string_view kDeviceName = "veltrano";

}  // namespace qel::outputs
