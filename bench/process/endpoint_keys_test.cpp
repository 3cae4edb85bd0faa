/*
 * Runs the launcher's shell script against real files in a temporary directory and checks both of
 * its ends. Launch puts `tail` where the service binary would stand, so its standard output shows
 * what the replaced program reads, while Contents shows what is left on disk.
 */
#include "process/endpoint_keys.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Launched {
  int exit_code = -1;
  std::string stdout_text;
  std::string stderr_text;
};

// Runs the launcher the way Service does, with `tail -n+1 <config>` in place of "<binary> -config <config>"
// (the configuration file is the third argument either way), so that the program's output is the file as
// the binary would read it.
Launched Launch(const qel::testing::TempDir& directory, const std::string& config) {
  std::vector<std::string> argv =
      qel::bench::EndpointKeysLauncher({{"header_timeout", "60s"}, {"max_variables", "100000"}});
  // After the script's shift, $1 is tail, $2 is -n+1 and $3 is the configuration file, which tail
  // prints from its first line.
  argv.insert(argv.end(), {"/usr/bin/tail", "-n+1", config});
  qel::testing::ChildProcess child(argv, {}, {}, directory.Path());
  Launched launched;
  launched.exit_code = child.ExitCode(std::chrono::seconds(10));
  launched.stdout_text = child.Stdout();
  launched.stderr_text = child.Stderr();
  return launched;
}

TEST(EndpointKeysLauncherTest, InsertsTheKeysAtTheTopOfTheSectionAndRunsTheBinary) {
  qel::testing::TempDir directory;
  const std::string config = directory.Write(
      "qel_kvor.yml", "vx:\n  port: 9\nservice_endpoint:\n  address: 127.0.0.1\nmaster_data: {}\n");
  const Launched launched = Launch(directory, config);
  const std::string expected =
      "vx:\n  port: 9\nservice_endpoint:\n  header_timeout: 60s\n  max_variables: 100000\n  address: "
      "127.0.0.1\n"
      "master_data: {}\n";
  EXPECT_EQ(launched.exit_code, 0) << launched.stderr_text;
  EXPECT_EQ(launched.stdout_text, expected);
  // The file on disk matches too, because the script moves the edited copy over it before it
  // starts the program.
  EXPECT_EQ(Contents(config), expected);
}

TEST(EndpointKeysLauncherTest, StopsWithoutTheSectionAndLeavesTheFile) {
  qel::testing::TempDir directory;
  // awk matches only an unindented line that ends at the colon; this one is indented and has text
  // after it.
  const std::string original = "vx:\n  port: 9\n  service_endpoint: nested, not the section\n";
  const std::string config = directory.Write("qel_kvor.yml", original);
  const Launched launched = Launch(directory, config);
  EXPECT_EQ(launched.exit_code, 97);
  EXPECT_NE(launched.stderr_text.find("no service_endpoint section"), std::string::npos)
      << launched.stderr_text;
  // Empty output shows that tail never ran: the script exits before its exec.
  EXPECT_EQ(launched.stdout_text, "");
  EXPECT_EQ(Contents(config), original);
  // awk has already written the copy when it reports the missing section, so the script must
  // remove it.
  EXPECT_FALSE(std::filesystem::exists(config + ".keys"));
}

}  // namespace
