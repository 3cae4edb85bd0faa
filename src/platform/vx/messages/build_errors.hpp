// The texts of the builders' failed checks that several builders share. Internal to the messages library.
#pragma once

#include <string_view>

namespace platform::vx::messages::build_errors {

inline constexpr std::string_view kMissingHeader = "missing required structure \"Header\"";
inline constexpr std::string_view kMissingDevice = "missing required structure \"Device\"";
inline constexpr std::string_view kMissingTimestamps =
    "missing at least one of \"EventOpenTimestamp\" or \"EventClosedTimestamp\"";

}  // namespace platform::vx::messages::build_errors
