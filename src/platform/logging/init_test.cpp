/*
 * Checks which entries reach the initial output, standard output and the log files once the logger
 * is set up from a configuration, and what unusable levels or paths lead to. Tests log through the
 * free functions and compare the messages found in capturing sinks and in files below a temporary
 * directory. Level and outputs belong to the whole process, so the fixture installs its own before
 * a test and resets them after it. Files are read while still attached, which relies on entries
 * being on file when the logging call returns.
 */
#include "platform/logging/init.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/unique_fd.hpp"
#include "platform/logging/log.hpp"
#include "testing/capture_sink.hpp"
#include "testing/temp_dir.hpp"

namespace platform::logging {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty list, just as an empty file does, so tests that need
// the difference ask fs::exists.
std::vector<std::string> LinesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The messages of text lines or JSON lines, in order.
std::vector<std::string> Messages(const std::vector<std::string>& lines) {
  // A quoted value (text or JSON) or a bare one (text).
  static const std::regex kMessage(R"re((?:msg=|"message":)(?:"((?:[^"\\]|\\.)*)"|([^ \n]*)))re");
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    std::smatch match;
    // Group 1 is a quoted value without its quotes and group 2 a bare one: msg="Cannot start"
    // gives Cannot start, msg=error gives error. Escapes stay as written.
    if (!std::regex_search(line, match, kMessage)) {
      messages.push_back("unexpected line: " + line);
    } else {
      messages.push_back(match[1].matched ? match[1].str() : match[2].str());
    }
  }
  return messages;
}

using MessageList = std::vector<std::string>;

class InitLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir_.Path();
    // Stands in for the initial standard-error output.
    DetachOutputs();
    SetLoggerLevel(Level::kInfo);
    AttachOutput(
        Output{.level = Level::kTrace, .form = LineForm::kText, .sink = initial_, .report_failures = false});
  }
  void TearDown() override { ResetLogger(); }

  void Init(Config config) { InitLoggerForTest(config, stdout_); }

  LogFile File(const std::string& name, std::optional<std::string> filter = std::nullopt) const {
    return LogFile{
        .filename = (dir_ / name).native(), .level_filter = std::move(filter), .size_limit = std::nullopt};
  }
  std::vector<std::string> FileMessages(const std::string& name) const {
    return Messages(LinesOf(dir_ / name));
  }

  // Logs one entry per level from error to trace, each with its level name as the message.
  static void LogEveryLevel() {
    // Severity falls with each call, so the last message received shows where an output cuts off.
    // Fatal and panic are left out because they end the process.
    Error("error");
    Warn("warning");
    Info("info");
    Debug("debug");
    Trace("trace");
  }

  qel::testing::TempDir temp_dir_;
  fs::path dir_;
  // The fixture keeps its own share of both sinks, so their lines stay readable after the logger
  // has detached them.
  const std::shared_ptr<CaptureSink> initial_ = std::make_shared<CaptureSink>();
  const std::shared_ptr<CaptureSink> stdout_ = std::make_shared<CaptureSink>();
};

TEST_F(InitLoggerTest, UnparsableDefaultLevelIsWarnedOnInitialOutputAndMeansInfo) {
  // Standard output and the file both admit trace, so the cut after info in the lists below can
  // only come from the logger level.
  Init(Config{.default_level = "", .stdout_level = "trace", .log_files = {File("a.log", "trace")}});
  ASSERT_EQ(initial_->Lines().size(), 1u);
  EXPECT_TRUE(
      std::regex_match(initial_->Lines()[0],
                       std::regex("time=\"[^\"]+\" level=warning msg=\"failed to parse default loglevel , "
                                  "using info level\"\n")))
      << initial_->Lines()[0];

  LogEveryLevel();
  EXPECT_EQ(initial_->Lines().size(), 1u) << "the initial output is detached";
  EXPECT_EQ(Messages(stdout_->Lines()), (MessageList{"error", "warning", "info"}));
  EXPECT_EQ(FileMessages("a.log"), (MessageList{"error", "warning", "info"}));
}

TEST_F(InitLoggerTest, UnparsableStdoutLevelIsWarnedNowhereAndMeansError) {
  Init(Config{.default_level = "debug", .stdout_level = "loud", .log_files = {File("a.log")}});
  // The default level debug would admit a warning, so two empty sinks mean that neither was
  // attached when the standard-output level was parsed.
  EXPECT_TRUE(initial_->Lines().empty());
  EXPECT_TRUE(stdout_->Lines().empty());
  EXPECT_FALSE(fs::exists(dir_ / "a.log"));

  LogEveryLevel();
  EXPECT_EQ(Messages(stdout_->Lines()), (MessageList{"error"}));
  EXPECT_EQ(FileMessages("a.log"), (MessageList{"error", "warning", "info", "debug"}));
}

TEST_F(InitLoggerTest, UnparsableFileFilterIsWarnedOnOutputsAttachedSoFarAndMeansDefaultLevel) {
  Init(Config{.default_level = "info",
              .stdout_level = "WARN",
              .log_files = {File("a.log"), File("b.log", "bogus"), File("c.log", "trace")}});
  // Files are set up in list order: when the filter of b.log turns out not to be a level name,
  // standard output and a.log are already attached and take the warning, while b.log and c.log are
  // not.
  const std::string warning = "failed to parse loglevel bogus for " + (dir_ / "b.log").native();
  EXPECT_TRUE(initial_->Lines().empty());
  EXPECT_EQ(Messages(stdout_->Lines()), (MessageList{warning}));
  EXPECT_EQ(FileMessages("a.log"), (MessageList{warning}));
  EXPECT_FALSE(fs::exists(dir_ / "b.log"));
  EXPECT_FALSE(fs::exists(dir_ / "c.log"));

  LogEveryLevel();
  EXPECT_EQ(Messages(stdout_->Lines()), (MessageList{warning, "error", "warning"}));
  EXPECT_EQ(FileMessages("b.log"), (MessageList{"error", "warning", "info"}));
  EXPECT_EQ(FileMessages("c.log"), (MessageList{"error", "warning", "info"}))
      << "the logger level drops debug";
}

TEST_F(InitLoggerTest, DebugDefaultReachesFilesWhoseFilterAdmitsIt) {
  Init(Config{.default_level = "debug",
              .stdout_level = "info",
              .log_files = {File("none.log"), File("debug.log", "Debug"), File("trace.log", "trace"),
                            File("info.log", "info")}});
  LogEveryLevel();
  // An entry must pass both the logger level and the file's own. With debug as 5, trace.log takes
  // codes up to min(5, 6) = 5 and info.log up to min(5, 4) = 4.
  const MessageList to_debug = {"error", "warning", "info", "debug"};
  const MessageList to_info = {"error", "warning", "info"};
  EXPECT_EQ(Messages(stdout_->Lines()), to_info);
  EXPECT_EQ(FileMessages("none.log"), to_debug);
  EXPECT_EQ(FileMessages("debug.log"), to_debug);
  EXPECT_EQ(FileMessages("trace.log"), to_debug);
  EXPECT_EQ(FileMessages("info.log"), to_info);
}

TEST_F(InitLoggerTest, ALogFileThatCannotBeOpenedIsReportedOnceOnStandardErrorWhenFirstWritten) {
  // A regular file takes the place of the parent directory, so the path below it cannot be opened.
  std::ofstream(dir_ / "plain") << "a file where a directory should be\n";
  ::testing::internal::CaptureStderr();
  Init(Config{.default_level = "info", .stdout_level = "info", .log_files = {File("plain/service.log")}});
  Info("first");
  Info("second");
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(reported.starts_with("Failed to open log file, stat " +
                                   (dir_ / "plain" / "service.log").native() + ": not a directory\n"))
      << reported;
  // Two entries were logged, yet one line is expected: the second failure must add no report line.
  EXPECT_EQ(std::ranges::count(reported, '\n'), 1) << reported;
  EXPECT_EQ(Messages(stdout_->Lines()), (MessageList{"first", "second"}));
}

TEST_F(InitLoggerTest, FileLinesAreJsonWithSortedMembers) {
  Init(Config{.default_level = "info", .stdout_level = "info", .log_files = {File("logs/service.log")}});
  WithField("error", "a < b").Warn("Cannot {}", "start");
  const auto lines = LinesOf(dir_ / "logs" / "service.log");
  ASSERT_EQ(lines.size(), 1u);
  // Members are sorted by name, and '@' comes before the letters, so the field error lands between
  // @timestamp and level. The < is escaped here but stays as it is in the text line below.
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex("\\{\"@timestamp\":\"[^\"]+\",\"error\":\"a \\\\u003c b\","
                                            "\"level\":\"warning\",\"message\":\"Cannot start\"\\}")))
      << lines[0];
  ASSERT_EQ(stdout_->Lines().size(), 1u);
  EXPECT_TRUE(
      std::regex_match(stdout_->Lines()[0],
                       std::regex("time=\"[^\"]+\" level=warning msg=\"Cannot start\" error=\"a < b\"\n")));
}

TEST_F(InitLoggerTest, WritesToTheProcessStandardOutput) {
  const fs::path captured = dir_ / "stdout";
  {
    // Text still in the stdio buffer must go to the real standard output, not into the captured
    // file.
    std::fflush(stdout);
    const base::UniqueFd saved(::dup(STDOUT_FILENO));
    base::UniqueFd target(::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ::dup2(target.Get(), STDOUT_FILENO);
    target.Reset();
    InitLogger(Config{.default_level = "info", .stdout_level = "info", .log_files = {}});
    // No flush follows before the descriptor is switched back: the line must have gone straight to
    // the descriptor, as StandardOutputSink writes it, without waiting in a stdio buffer.
    Info("to standard output");
    ::dup2(saved.Get(), STDOUT_FILENO);
  }
  EXPECT_EQ(Messages(LinesOf(captured)), (MessageList{"to standard output"}));
}

}  // namespace
}  // namespace platform::logging
