#include "platform/vx/client/envelope.hpp"

namespace platform::vx::client {

base::Result<void> Envelope::Validate() const {
  if (!Path.starts_with('/')) return base::Fail(base::Errorf("path \"{}\" does not start with /", Path));
  if (Method != "PUT" && Method != "POST") {
    return base::Fail(base::Errorf("method \"{}\" is not PUT or POST", Method));
  }
  return {};
}

base::Result<std::string> Envelope::Marshal() const { return messages::Marshal(Message); }

}  // namespace platform::vx::client
