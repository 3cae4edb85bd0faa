#include "platform/config/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::config {
namespace {

std::variant<std::string, CommandLineExit> Parse(std::vector<std::string_view> args) {
  args.insert(args.begin(), "qel_kvor");
  return ParseCommandLine("qel_kvor", args);
}

TEST(CommandLineTest, TakesThePathInEveryForm) {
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
  for (const auto& args :
       std::vector<std::vector<std::string_view>>{{}, {"--", "-config=/x.yml"}, {"file"}}) {
    auto parsed = Parse(args);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed), "/etc/zant/qel_kvor.yml");
  }
}

TEST(CommandLineTest, HelpAndBadOptionsEndTheProcess) {
  const std::string usage =
      "Usage of qel_kvor:\n"
      "  -config string\n"
      "    \tpath to the configuration file (default \"/etc/zant/qel_kvor.yml\")\n";
  struct Case {
    std::vector<std::string_view> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"-h"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"-verbose"}, 2, "flag provided but not defined: -verbose\n" + usage},
      {{"-config"}, 2, "flag needs an argument: -config\n" + usage},
      {{"---config=x"}, 2, "bad flag syntax: ---config=x\n" + usage},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed)) << c.args.front();
    EXPECT_EQ(std::get<CommandLineExit>(parsed).status, c.status) << c.args.front();
    EXPECT_EQ(std::get<CommandLineExit>(parsed).message, c.message) << c.args.front();
  }
}

}  // namespace
}  // namespace platform::config
