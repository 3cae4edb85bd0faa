/*
 * Checks the process-wide logger from level parsing through filtering and formatting to the way
 * fatal and panic entries end the process. Tests attach sinks of their own and examine what
 * arrives, or point a standard descriptor at a file for one scope and read the file afterwards.
 * Level and outputs outlive a test, so the fixture resets them, and tests that need a known set of
 * outputs detach the present ones first. Entries that end the process are logged in the child
 * process of a gtest death test.
 */
#include "platform/logging/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/unique_fd.hpp"
#include "platform/logging/output.hpp"
#include "platform/logging/rotating_file.hpp"
#include "testing/capture_sink.hpp"
#include "testing/temp_dir.hpp"

namespace platform::logging {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Points a standard file descriptor at a file for the life of the object.
class ScopedRedirect {
 public:
  // The old descriptor is duplicated before dup2 replaces it, since nothing else would keep the
  // original stream open for the destructor to restore.
  ScopedRedirect(int fd, const fs::path& file, int flags = O_WRONLY | O_CREAT | O_TRUNC)
      : fd_(fd), saved_(::dup(fd)) {
    std::fflush(nullptr);
    const base::UniqueFd target(::open(file.c_str(), flags, 0600));
    ::dup2(target.Get(), fd_);
  }
  // Flushing before the switch back sends stdio text written during the redirection to the file
  // and not to the restored stream.
  ~ScopedRedirect() {
    std::fflush(nullptr);
    ::dup2(saved_.Get(), fd_);
  }

 private:
  const int fd_;
  const base::UniqueFd saved_;
};

class FailingSink final : public Sink {
 public:
  base::Result<void> Write(std::string_view) override { return base::Fail("write /dev/test: disk full"); }
};

// A value that counts how often it is formatted.
struct Counted {
  // A pointer to the test's counter, so that formatting a const Counted can still raise the count.
  std::atomic<int>* formatted;
};

}  // namespace
}  // namespace platform::logging

// A specialisation of fmt's template cannot be declared inside platform::logging, so the
// namespaces close above and reopen below. Parsing is inherited from the int formatter, which
// makes a plain {} work.
template <>
struct fmt::formatter<platform::logging::Counted> : fmt::formatter<int> {
  auto format(const platform::logging::Counted& counted, fmt::format_context& ctx) const {
    return fmt::formatter<int>::format(++*counted.formatted, ctx);
  }
};

namespace platform::logging {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = temp_dir_.Path(); }
  void TearDown() override { ResetLogger(); }

  // Adds an output to those already attached and does not replace them. The sink is shared with
  // the logger, so the caller can read its lines while entries still arrive.
  static std::shared_ptr<CaptureSink> Capture(Level level, LineForm form = LineForm::kText) {
    auto sink = std::make_shared<CaptureSink>();
    AttachOutput(Output{.level = level, .form = form, .sink = sink, .report_failures = false});
    return sink;
  }

  qel::testing::TempDir temp_dir_;
  fs::path dir_;
};

TEST(LevelTest, NamesAndParsing) {
  const std::pair<Level, std::string_view> names[] = {
      {Level::kPanic, "panic"},     {Level::kFatal, "fatal"}, {Level::kError, "error"},
      {Level::kWarning, "warning"}, {Level::kInfo, "info"},   {Level::kDebug, "debug"},
      {Level::kTrace, "trace"},
  };
  for (const auto& [level, name] : names) {
    EXPECT_EQ(LevelName(level), name);
    EXPECT_EQ(ParseLevel(name), level);
  }
  EXPECT_EQ(ParseLevel("WARN"), Level::kWarning);
  EXPECT_EQ(ParseLevel("Warning"), Level::kWarning);
  EXPECT_EQ(ParseLevel("DeBuG"), Level::kDebug);
  EXPECT_EQ(ParseLevel(""), std::nullopt);
  EXPECT_EQ(ParseLevel("verbose"), std::nullopt);
  // Nothing is trimmed: a leading blank makes the text no level name.
  EXPECT_EQ(ParseLevel(" info"), std::nullopt);
}

TEST_F(LogTest, EntryReachesOutputsWhoseLevelAndLoggerLevelAdmitIt) {
  DetachOutputs();
  SetLoggerLevel(Level::kDebug);
  // With the logger at debug (5), this output takes codes up to min(5, 4) = 4, two of the four
  // entries, and the trace output up to min(5, 6) = 5, three of them.
  auto info = Capture(Level::kInfo);
  auto trace = Capture(Level::kTrace);

  Trace("trace entry");
  Debug("debug entry");
  Info("info entry");
  WithField("error", "boom").Error("error entry");

  const std::regex debug_line("time=\"[^\"]+\" level=debug msg=\"debug entry\"\n");
  const std::regex info_line("time=\"[^\"]+\" level=info msg=\"info entry\"\n");
  const std::regex error_line("time=\"[^\"]+\" level=error msg=\"error entry\" error=boom\n");
  const auto info_lines = info->Lines();
  ASSERT_EQ(info_lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(info_lines[0], info_line)) << info_lines[0];
  EXPECT_TRUE(std::regex_match(info_lines[1], error_line)) << info_lines[1];
  const auto trace_lines = trace->Lines();
  ASSERT_EQ(trace_lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(trace_lines[0], debug_line)) << trace_lines[0];

  // The threshold is the smaller of the logger level and the most verbose output: min(5, 6) = 5
  // shuts out trace (6), and raising the logger level makes it 6.
  EXPECT_TRUE(Enabled(Level::kDebug));
  EXPECT_FALSE(Enabled(Level::kTrace));
  SetLoggerLevel(Level::kTrace);
  EXPECT_TRUE(Enabled(Level::kTrace));
}

TEST_F(LogTest, EntriesNoOutputTakesAreNeitherFormattedNorWritten) {
  std::atomic<int> formatted = 0;
  DetachOutputs();
  SetLoggerLevel(Level::kTrace);
  // Without outputs the threshold is -1, below even panic's code 0, so the Error call returns
  // before it formats its arguments.
  EXPECT_FALSE(Enabled(Level::kPanic));
  Error("value {}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);

  auto sink = Capture(Level::kInfo);
  Debug("value {}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  Info("value {}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(sink->Lines().size(), 1u);
}

TEST_F(LogTest, InitialOutputIsStandardErrorInTextForm) {
  const fs::path captured = dir_ / "stderr";
  {
    ScopedRedirect redirect(STDERR_FILENO, captured);
    // The test attaches nothing and relies on the logger's initial state, whose level info drops
    // this entry.
    Debug("not written");
    WithError(base::Error("open /x: no such file or directory")).Info("Cannot load {}", "configuration");
  }
  EXPECT_TRUE(std::regex_match(
      ReadFile(captured), std::regex("time=\"[0-9T:+-]+(Z|[+-][0-9]{2}:[0-9]{2})\" level=info "
                                     "msg=\"Cannot load configuration\" error=\"open /x: no such file or "
                                     "directory\"\n")))
      << ReadFile(captured);
}

TEST_F(LogTest, FailedWriteIsReportedOnStandardErrorOnlyWhereAsked) {
  DetachOutputs();
  AttachOutput(Output{.level = Level::kTrace,
                      .form = LineForm::kText,
                      .sink = std::make_shared<FailingSink>(),
                      .report_failures = true});
  // This output fails as well but asks for no report, so the exact comparison below allows a
  // single line.
  AttachOutput(Output{.level = Level::kTrace,
                      .form = LineForm::kJson,
                      .sink = std::make_shared<FailingSink>(),
                      .report_failures = false});
  const fs::path captured = dir_ / "stderr";
  {
    ScopedRedirect redirect(STDERR_FILENO, captured);
    Info("lost");
  }
  EXPECT_EQ(ReadFile(captured), "Failed to write to log, write /dev/test: disk full\n");
}

TEST_F(LogTest, StandardOutputWriteFailureNamesTheStream) {
  DetachOutputs();
  AttachOutput(Output{.level = Level::kTrace,
                      .form = LineForm::kText,
                      .sink = StandardOutputSink(),
                      .report_failures = true});
  const fs::path captured = dir_ / "stderr";
  {
    // Writing to a descriptor opened for reading only fails with EBADF, which gives the report its
    // ending. The name /dev/stdout in it comes from the sink, whatever file is behind the
    // descriptor.
    ScopedRedirect unwritable_stdout(STDOUT_FILENO, "/dev/null", O_RDONLY);
    ScopedRedirect redirect(STDERR_FILENO, captured);
    Info("lost");
  }
  EXPECT_EQ(ReadFile(captured), "Failed to write to log, write /dev/stdout: bad file descriptor\n");
}

TEST_F(LogTest, FatalWritesEntryThenExitsWithStatusOne) {
  // The statement runs in a child process whose standard error is matched against the pattern. The
  // closing $ rules out output after the entry.
  EXPECT_EXIT(WithField("error", "no train type").Fatal("Cannot {}", "go on"), ::testing::ExitedWithCode(1),
              "level=fatal msg=\"Cannot go on\" error=\"no train type\"\n$");
}

TEST_F(LogTest, PanicWritesEntryRunsHandlersNewestFirstThenExits) {
  const auto panic = [] {
    AtPanic([] { std::fputs("first handler\n", stderr); });
    AtPanic([] { Info("second handler"); });
    // Armed last, this handler runs first, so the output of the other two shows that its exception
    // does not stop the sequence.
    AtPanic([] { throw std::runtime_error("a failing shutdown step"); });
    WithField("error", "bad config").Panic("Cannot load configuration");
  };
  EXPECT_EXIT(panic(), ::testing::ExitedWithCode(2),
              "level=panic msg=\"Cannot load configuration\" error=\"bad config\"\n"
              "time=\"[^\"]+\" level=info msg=\"second handler\"\n"
              "first handler\n$");
}

TEST_F(LogTest, LinesOfConcurrentThreadsStayIntact) {
  constexpr int kThreads = 8;
  constexpr int kEntries = 400;
  std::atomic<std::int64_t> now_ms = 1'687'263'329'000;  // advances 1 ms per reading: unique rotated names
  // The 3200 lines are each over 100 bytes long, more than 320,000 bytes in all, so files of at
  // most 16,384 bytes must rotate many times. The limit of 1000 backups is far above that, so no
  // rotated file is removed and every entry can be counted.
  auto file = std::make_shared<RotatingFile>(RotatingFileOptions{
      .filename = (dir_ / "service.log").native(),
      .max_size_bytes = 16 * 1024,
      .max_backups = 1000,
      .max_age = std::chrono::hours(24),
      .clock =
          [&now_ms] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms++)); },
  });
  DetachOutputs();
  // Moving the pointer gives up the test's share of the file, so that DetachOutputs can release
  // the last one.
  AttachOutput(Output{
      .level = Level::kInfo, .form = LineForm::kJson, .sink = std::move(file), .report_failures = false});
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop variable changes while the threads
      // run.
      threads.emplace_back([t] {
        for (int n = 0; n < kEntries; ++n) {
          WithField("thread", std::to_string(t))
              .With("n", std::to_string(n))
              .Info("entry with <some> padding text");
        }
      });
    }
  }
  DetachOutputs();  // destroys the writer: the file is closed and its worker joined

  const std::regex line_form(
      "\\{\"@timestamp\":\"[^\"]+\",\"level\":\"info\",\"message\":\"entry with \\\\u003csome\\\\u003e "
      "padding "
      "text\",\"n\":\"([0-9]+)\",\"thread\":\"([0-9])\"\\}");
  // Holds pairs of thread and entry number. A repeated line would not add to it, so a size of 8 *
  // 400 = 3200 means that no entry was lost.
  std::set<std::pair<int, int>> seen;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    ++files;
    const std::string content = ReadFile(entry.path());
    EXPECT_LE(content.size(), 16u * 1024) << entry.path();
    // Together with the size limit this shows that rotation falls between lines and never splits
    // one across two files.
    EXPECT_TRUE(content.ends_with('\n')) << entry.path();
    for (const std::string& line : SplitLines(content)) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, line_form)) << line;
      seen.emplace(std::stoi(match[2]), std::stoi(match[1]));
    }
  }
  EXPECT_GT(files, 1) << "the test means to rotate under load";
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEntries));
}

}  // namespace
}  // namespace platform::logging
