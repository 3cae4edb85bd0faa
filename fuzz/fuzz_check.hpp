// The checks of the fuzz targets: a property that does not hold prints what was expected and aborts, so
// that libFuzzer keeps the input and the regression test that replays it fails.
//
// Pure helpers; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qel::fuzz {

// Prints `condition`, its place and `detail` to standard error and aborts.
[[noreturn]] void CheckFailed(const char* condition, const char* file, int line, std::string_view detail);

// `bytes` as a C-like string literal for the messages of failed checks.
std::string Printable(std::string_view bytes);

}  // namespace qel::fuzz

// Checks a property; `detail` (anything convertible to std::string_view) is evaluated only on failure.
#define QEL_FUZZ_CHECK(condition, detail)                                                 \
  do {                                                                                    \
    if (!(condition)) ::qel::fuzz::CheckFailed(#condition, __FILE__, __LINE__, (detail)); \
  } while (false)
