/*
 * Checks both command-line parsers against tables of argument lists, for the value they return and
 * for the exact message and status when the process must end. The local helpers Parse and
 * ParseService put the program name in front, so the rows hold just what a user would type.
 * ExpectExit is shared by both parsers, whose results differ in the type they carry on success.
 */
#include "platform/config/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::config {
namespace {

// Taking the list by value lets the program name be inserted without changing the caller's row.
std::variant<std::string, CommandLineExit> Parse(std::vector<std::string_view> args) {
  args.insert(args.begin(), "qel_kvor");
  return ParseCommandLine("qel_kvor", args);
}

// A command line that ends the process: its status and what is printed.
struct ExitCase {
  // Must not be empty, since ExpectExit labels its failures with the first argument.
  std::vector<std::string_view> args;
  int status;
  std::string message;
};

template <class Parsed>
void ExpectExit(const std::variant<Parsed, CommandLineExit>& parsed, const ExitCase& expected) {
  // A fatal assertion, because std::get would throw if the variant held a parsed result; it
  // returns from this helper only, and the calling loop goes on to its next row.
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed)) << expected.args.front();
  EXPECT_EQ(std::get<CommandLineExit>(parsed).status, expected.status) << expected.args.front();
  EXPECT_EQ(std::get<CommandLineExit>(parsed).message, expected.message) << expected.args.front();
}

TEST(CommandLineTest, TakesThePathInEveryForm) {
  // The last two rows fix rules beyond spelling: a repeated option overrides the earlier path, and
  // a positional argument ends the options, so "-unknown" behind it is not rejected.
  const std::vector<std::vector<std::string_view>> forms = {
      {"-config", "/x.yml"},
      {"--config", "/x.yml"},
      {"-config=/x.yml"},
      {"--config=/x.yml"},
      {"-config", "/ignored.yml", "-config=/x.yml"},
      {"-config=/x.yml", "positional", "-unknown"},
  };
  for (const auto& form : forms) {
    auto parsed = Parse(form);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << form.front();
    EXPECT_EQ(std::get<std::string>(parsed), "/x.yml");
  }
}

TEST(CommandLineTest, DefaultsToTheServicePath) {
  // Three ways to leave the path unset: no arguments, an option hidden behind "--", and a
  // positional argument in first place.
  for (const auto& args :
       std::vector<std::vector<std::string_view>>{{}, {"--", "-config=/x.yml"}, {"file"}}) {
    auto parsed = Parse(args);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed), "/etc/zant/qel_kvor.yml");
  }
}

TEST(CommandLineTest, HelpAndBadOptionsEndTheProcess) {
  // Written out in full instead of being built by the code under test, so a change in wording or
  // layout shows up here.
  const std::string usage =
      "Usage of qel_kvor:\n"
      "  -config string\n"
      "    \tpath to the configuration file (default \"/etc/zant/qel_kvor.yml\")\n";
  const ExitCase cases[] = {
      {{"-h"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"-verbose"}, 2, "flag provided but not defined: -verbose\n" + usage},
      {{"-config"}, 2, "flag needs an argument: -config\n" + usage},
      {{"---config=x"}, 2, "bad flag syntax: ---config=x\n" + usage},
  };
  for (const ExitCase& c : cases) ExpectExit(Parse(c.args), c);
}

std::variant<ServiceCommandLine, CommandLineExit> ParseService(std::vector<std::string_view> args) {
  args.insert(args.begin(), "qel_kvor");
  return ParseServiceCommandLine("qel_kvor", args);
}

TEST(ServiceCommandLineTest, TakesTheSwitchesBesideThePath) {
  struct Case {
    std::vector<std::string_view> args;
    std::string path;
    bool check_config;
    bool version;
    // The default lets rows that do not concern this switch leave it out.
    bool status = false;
  };
  const Case cases[] = {
      {{}, "/etc/zant/qel_kvor.yml", false, false},
      {{"-config", "/x.yml"}, "/x.yml", false, false},
      {{"-check-config"}, "/etc/zant/qel_kvor.yml", true, false},
      {{"--check-config", "-config=/x.yml"}, "/x.yml", true, false},
      {{"-config", "/x.yml", "-check-config"}, "/x.yml", true, false},
      {{"-version"}, "/etc/zant/qel_kvor.yml", false, true},
      {{"-status", "-config", "/x.yml"}, "/x.yml", false, false, true},
      {{"--version=true", "-check-config=0"}, "/etc/zant/qel_kvor.yml", false, true},
      {{"-check-config=false", "-check-config"}, "/etc/zant/qel_kvor.yml", true, false},
      // A switch takes no value from the next argument: it ends the options as a positional one.
      {{"-check-config", "false", "-version"}, "/etc/zant/qel_kvor.yml", true, false},
      {{"--", "-version"}, "/etc/zant/qel_kvor.yml", false, false},
  };
  for (const Case& c : cases) {
    auto parsed = ParseService(c.args);
    // Prints the whole list rather than its first element, since the first row has no arguments
    // and front() would be invalid there.
    ASSERT_TRUE(std::holds_alternative<ServiceCommandLine>(parsed)) << ::testing::PrintToString(c.args);
    const auto& command = std::get<ServiceCommandLine>(parsed);
    EXPECT_EQ(command.config_path, c.path) << ::testing::PrintToString(c.args);
    EXPECT_EQ(command.check_config, c.check_config) << ::testing::PrintToString(c.args);
    EXPECT_EQ(command.version, c.version) << ::testing::PrintToString(c.args);
    EXPECT_EQ(command.status, c.status) << ::testing::PrintToString(c.args);
  }
}

TEST(ServiceCommandLineTest, ListsTheSwitchesAfterConfigAndKeepsTheExitStatuses) {
  const std::string usage =
      "Usage of qel_kvor:\n"
      "  -config string\n"
      "    \tpath to the configuration file (default \"/etc/zant/qel_kvor.yml\")\n"
      "  -check-config\n"
      "    \tcheck the configuration and the files it names, print a report and exit\n"
      "  -status\n"
      "    \tprint the state of the running service and exit (0: both outputs healthy, 1: not)\n"
      "  -version\n"
      "    \tprint the version and exit\n";
  // "--help" returns before "-version" is looked at, so that row expects status 0 and the usage
  // text. The last two rows show that a switch refuses "yes" and also an empty value after "=",
  // which is not the same as giving no value.
  const ExitCase cases[] = {
      {{"-h"}, 0, usage},
      {{"--help", "-version"}, 0, usage},
      {{"-verbose"}, 2, "flag provided but not defined: -verbose\n" + usage},
      {{"-config"}, 2, "flag needs an argument: -config\n" + usage},
      {{"---config=x"}, 2, "bad flag syntax: ---config=x\n" + usage},
      {{"-version=yes"}, 2, "invalid boolean value \"yes\" for -version: parse error\n" + usage},
      {{"-check-config="}, 2, "invalid boolean value \"\" for -check-config: parse error\n" + usage},
  };
  for (const ExitCase& c : cases) ExpectExit(ParseService(c.args), c);
  // The loader's own command line knows no switch.
  auto plain = Parse({"-version"});
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(plain));
  EXPECT_EQ(std::get<CommandLineExit>(plain).status, 2);
}

}  // namespace
}  // namespace platform::config
