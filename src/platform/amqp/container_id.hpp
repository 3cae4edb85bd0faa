// Container ids: the name the service's AMQP connection announces in its open frame when the
// configuration gives none.
//
// Callable from any thread.
#pragma once

#include <string>

namespace platform::amqp {

// 40 random characters from [0-9A-Za-z], new on every call.
std::string NewContainerId();

}  // namespace platform::amqp
