// The fixture of the tests that start the real service binary: a temporary directory for the
// configuration file and the outputs, and a KVOR train identity.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "build_paths.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace qel::testing {

class ServiceTest : public ::testing::Test {
 protected:
  // Starts the service with `config` as its configuration file (passed with -config, unless `args` are
  // given instead) and the identity of unit 1234 of type KVOR, changed by `env` and `unset`.
  std::unique_ptr<ChildProcess> Start(std::string_view config, std::map<std::string, std::string> env = {},
                                      std::vector<std::string> unset = {},
                                      std::vector<std::string> args = {}) {
    std::map<std::string, std::string> environment = {
        {"ZANT_RSU_NR", "1234"}, {"ZANT_RSU_TSB_TYPE", "KVOR"}, {"ZANT_RSU_TSB_SUBTYPE", "kvor5"}};
    for (auto& [name, value] : env) environment[name] = value;
    std::vector<std::string> argv = {KvorBinary()};
    if (args.empty()) {
      argv.push_back("-config");
      argv.push_back(dir_.Write("qel_kvor.yml", config));
    } else {
      argv.insert(argv.end(), args.begin(), args.end());
    }
    auto process = std::make_unique<ChildProcess>(argv, environment, unset, dir_.Path());
    EXPECT_TRUE(process->Started());
    return process;
  }

  TempDir dir_;
};

}  // namespace qel::testing
