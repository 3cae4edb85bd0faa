// Replays every fuzz target over its seed corpus and its regression inputs (the inputs that once found a
// fault), so that the ordinary test suite keeps them passing with any compiler. A failed property aborts
// the test with the target's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_targets.hpp"

namespace qel::fuzz {

// Shown as the target's name where gtest prints the parameter (and so in the test names ctest lists).
void PrintTo(const FuzzTarget& target, std::ostream* os) { *os << target.name; }

namespace {

// The fuzz folder of the source tree, which ctest names in QEL_SOURCE_DIR.
std::filesystem::path FuzzDir() {
  const char* source = std::getenv("QEL_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / "fuzz";
}

std::vector<std::filesystem::path> KeptInputs(std::string_view folder, std::string_view target) {
  const std::filesystem::path dir = FuzzDir() / folder / target;
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::ranges::sort(files);
  return files;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzRegressionTest : public testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressionTest, KeptInputsPass) {
  const FuzzTarget target = GetParam();
  const std::vector<std::filesystem::path> corpus = KeptInputs("corpus", target.name);
  EXPECT_FALSE(corpus.empty()) << "no seed corpus for " << target.name;
  std::vector<std::filesystem::path> inputs = KeptInputs("regressions", target.name);
  inputs.insert(inputs.end(), corpus.begin(), corpus.end());
  for (const std::filesystem::path& input : inputs) {
    SCOPED_TRACE(input.string());
    target.run(ReadAll(input));
  }
}

std::string TargetName(const testing::TestParamInfo<FuzzTarget>& param) {
  return std::string(param.param.name);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressionTest,
                         testing::ValuesIn(AllTargets().begin(), AllTargets().end()), TargetName);

}  // namespace
}  // namespace qel::fuzz
