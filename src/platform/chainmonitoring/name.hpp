// The name rule of chain-monitoring metrics: ASCII letters, digits, "_", "-" and "." only.
//
// Pure functions; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform::chainmonitoring {

// True when `name` holds no character outside the rule (the empty name included).
bool IsValidName(std::string_view name);

// `in` with every maximal run of characters outside the rule replaced by `replacement`.
std::string ReplaceInvalidCharacters(std::string_view in, std::string_view replacement);

}  // namespace platform::chainmonitoring
