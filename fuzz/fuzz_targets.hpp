// The fuzz targets: one function per parser, each fed arbitrary bytes and checking properties of what the
// parser makes of them (a read-back, agreement with a reference, the documented error cases), not only
// that it does not crash. A failed property aborts (fuzz_check.hpp).
//
// The same functions serve libFuzzer's entry point (fuzz_main.cpp, one binary per target, built with
// -DQEL_BUILD_FUZZERS=ON and clang) and the regression test, which replays every kept input with any
// compiler. Callable from one thread at a time.
#pragma once

#include <span>
#include <string_view>

namespace qel::fuzz {

struct FuzzTarget {
  std::string_view name;  // the folder name under fuzz/corpus and fuzz/regressions
  void (*run)(std::string_view data);
};

void FuzzEventLine(std::string_view data);
void FuzzVariableLine(std::string_view data);
void FuzzCounterBody(std::string_view data);
void FuzzOpenEventBody(std::string_view data);
void FuzzLineReader(std::string_view data);
void FuzzNumbers(std::string_view data);
void FuzzDuration(std::string_view data);
void FuzzUrl(std::string_view data);
void FuzzJsonWriter(std::string_view data);
void FuzzConfigYaml(std::string_view data);
void FuzzConfigurationRequest(std::string_view data);
void FuzzMasterDataName(std::string_view data);
void FuzzTogglesEnumeration(std::string_view data);
void FuzzConversion(std::string_view data);
void FuzzHttpServer(std::string_view data);
void FuzzKeptMessages(std::string_view data);

// Every target, in the order scripts/fuzz --list shows them.
std::span<const FuzzTarget> AllTargets();

}  // namespace qel::fuzz
