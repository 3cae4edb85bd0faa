#include "platform/base/system_error.hpp"

#include <cctype>
#include <cstring>
#include <string>

namespace platform::base {

std::string ErrnoText(int errno_value) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  std::string text = ::strerror_r(errno_value, buffer, sizeof buffer);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error SystemError(std::string_view operation, std::string_view path, int errno_value) {
  return Errorf("{} {}: {}", operation, path, ErrnoText(errno_value));
}

}  // namespace platform::base
