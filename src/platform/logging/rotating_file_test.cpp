/*
 * Runs the writer against real files in a temporary directory, under a clock that the tests set by
 * hand. The tests write through a RotatingFile and then compare contents, permissions or the
 * directory listing, often after preparing files with chosen names, sizes and modes. Deletion
 * happens on the writer's worker thread, so the tests that check it destroy the writer first,
 * which waits for that thread.
 */
#include "platform/logging/rotating_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace platform::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::string ReadFile(const fs::path& path) {
  // A missing file reads as an empty string, so expectations need non-empty contents to prove that
  // the file exists.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& content, mode_t mode = 0644) {
  // The temporary stream closes at the end of the statement, so the content is written out before
  // the mode changes.
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> NamesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().native());
  // Directory order is unspecified; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RotatingFileSettingsTest, MaxSizeFromMegabytes) {
  EXPECT_EQ(MaxSizeBytes(std::nullopt), 5 * 1048576);
  EXPECT_EQ(MaxSizeBytes(0), 100 * 1048576);
  EXPECT_EQ(MaxSizeBytes(7), 7 * 1048576);
}

TEST(RotatingFileSettingsTest, RotatedNameInsertsUtcTimeBeforeExtension) {
  // The 7 ms check the padding to three digits, "007".
  const system_clock::time_point time = sys_days(2023y / June / 20) + 12h + 15min + 29s + 7ms;
  EXPECT_EQ(RotatedName("service.log", time), "service-2023-06-20T12-15-29.007.log");
  EXPECT_EQ(RotatedName("/var/log/qel/service.json.log", time),
            "/var/log/qel/service.json-2023-06-20T12-15-29.007.log");
  EXPECT_EQ(RotatedName("logs/service", time), "logs/service-2023-06-20T12-15-29.007");
  EXPECT_EQ(RotatedName("logs.d/service", time), "logs.d/service-2023-06-20T12-15-29.007");
}

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = temp_dir_.Path(); }

  std::unique_ptr<RotatingFile> MakeWriter(std::int64_t max_size, const fs::path& path) {
    // The clock captures the fixture, so a writer must not outlive it. It is called from the
    // test's thread and from the clean-up worker, which is why now_ is atomic.
    return std::make_unique<RotatingFile>(RotatingFileOptions{
        .filename = path.native(),
        .max_size_bytes = max_size,
        .max_backups = 3,
        .max_age = hours(24),
        .clock = [this] { return system_clock::time_point(system_clock::duration(now_.load())); },
    });
  }
  std::unique_ptr<RotatingFile> MakeWriter(std::int64_t max_size) { return MakeWriter(max_size, FilePath()); }

  void SetNow(system_clock::time_point time) { now_ = time.time_since_epoch().count(); }
  fs::path FilePath() const { return dir_ / "service.log"; }

  qel::testing::TempDir temp_dir_;
  fs::path dir_;
  // 2023-06-20T12:15:29Z
  const system_clock::time_point start_ = sys_days(2023y / June / 20) + 12h + 15min + 29s;
  // Initialised from start_, which therefore has to be declared before it.
  std::atomic<system_clock::rep> now_{start_.time_since_epoch().count()};
};

TEST_F(RotatingFileTest, CreatesMissingDirectoriesAndPrivateFile) {
  const fs::path path = dir_ / "a" / "b" / "service.log";
  auto writer = MakeWriter(100, path);
  ASSERT_TRUE(writer->Write("one\n"));
  ASSERT_TRUE(writer->Write("two\n"));
  EXPECT_EQ(ReadFile(path), "one\ntwo\n");
  EXPECT_EQ(ModeOf(dir_ / "a"), 0755u);
  EXPECT_EQ(ModeOf(dir_ / "a" / "b"), 0755u);
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(RotatingFileTest, AppendsToExistingFile) {
  WriteFile(FilePath(), "old\n", 0644);
  auto writer = MakeWriter(100);
  // 4 + 4 bytes stay below 100, so the file is opened as it is and keeps its mode 0644.
  ASSERT_TRUE(writer->Write("new\n"));
  EXPECT_EQ(ReadFile(FilePath()), "old\nnew\n");
  EXPECT_EQ(ModeOf(FilePath()), 0644u);
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"service.log"});
}

TEST_F(RotatingFileTest, RotatesExistingFileWhenFirstWriteWouldReachMaximum) {
  // 0640 differs from the default 0600, so a mode that was not carried over would show.
  WriteFile(FilePath(), "0123456789", 0640);
  auto writer = MakeWriter(14);
  ASSERT_TRUE(writer->Write("abcd"));  // 10 + 4 reaches 14
  EXPECT_EQ(ReadFile(FilePath()), "abcd");
  const fs::path rotated = dir_ / "service-2023-06-20T12-15-29.000.log";
  EXPECT_EQ(ReadFile(rotated), "0123456789");
  EXPECT_EQ(ModeOf(FilePath()), 0640u) << "the new file takes the moved file's permissions";
}

TEST_F(RotatingFileTest, RotatesWhenWriteWouldExceedMaximum) {
  auto writer = MakeWriter(10);
  ASSERT_TRUE(writer->Write("12345"));
  ASSERT_TRUE(writer->Write("67890"));  // exactly the maximum: no rotation yet
  // Set before the write, because the rotation inside it (10 + 1 exceeds 10) reads the clock: 29 s
  // + 1.5 s gives "30.500".
  SetNow(start_ + 1500ms);
  ASSERT_TRUE(writer->Write("x"));
  EXPECT_EQ(ReadFile(FilePath()), "x");
  EXPECT_EQ(ReadFile(dir_ / "service-2023-06-20T12-15-30.500.log"), "1234567890");
  EXPECT_EQ(ModeOf(FilePath()), 0600u);
}

TEST_F(RotatingFileTest, RefusesEntryLargerThanMaximum) {
  auto writer = MakeWriter(10);
  // 11 bytes are refused before any file is opened, so none exists afterwards; the 10 bytes below
  // just fit.
  EXPECT_FALSE(writer->Write("01234567890"));
  EXPECT_FALSE(fs::exists(FilePath()));
  ASSERT_TRUE(writer->Write("0123456789"));
  EXPECT_EQ(ReadFile(FilePath()), "0123456789");
}

TEST_F(RotatingFileTest, ReportsFailureToCreateFile) {
  WriteFile(dir_ / "blocked", "a file where a directory should be");
  // stat of a path below a regular file fails with ENOTDIR rather than ENOENT, so the write fails
  // before any directory is made.
  auto writer = MakeWriter(100, dir_ / "blocked" / "service.log");
  EXPECT_FALSE(writer->Write("x\n"));
}

TEST_F(RotatingFileTest, KeepsThreeNewestRotatedFiles) {
  // Listed oldest first and all less than a day old at 12:15:29, so the count limit alone decides.
  const std::vector<std::string> rotated = {
      "service-2023-06-20T08-00-00.000.log", "service-2023-06-20T09-00-00.000.log",
      "service-2023-06-20T10-00-00.000.log", "service-2023-06-20T11-00-00.000.log",
      "service-2023-06-20T12-00-00.000.log",
  };
  for (const std::string& name : rotated) WriteFile(dir_ / name, "x");
  // Not rotated files of this writer: left alone.
  const std::vector<std::string> others = {"other-2023-06-19T08-00-00.000.log", "service-2023-06-19.log",
                                           "service-2023-06-19T08-00-00.000.txt"};
  // The first and last of these are dated 28 hours back, so the age limit would delete them if
  // they were matched.
  for (const std::string& name : others) WriteFile(dir_ / name, "x");

  auto writer = MakeWriter(100);
  ASSERT_TRUE(writer->Write("x"));
  writer.reset();  // finishes the requested clean-up

  std::vector<std::string> expected = {rotated[2], rotated[3], rotated[4], "service.log"};
  expected.insert(expected.end(), others.begin(), others.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NamesIn(dir_), expected);
}

TEST_F(RotatingFileTest, DeletesRotatedFilesOlderThanOneDay) {
  // The cutoff is 2023-06-19T12:15:29.000: the first file misses it by 1 ms and the second is 1 ms
  // inside. Two files are below the count limit, so age alone decides.
  WriteFile(dir_ / "service-2023-06-19T12-15-28.999.log", "old");
  WriteFile(dir_ / "service-2023-06-19T12-15-29.001.log", "recent");
  auto writer = MakeWriter(100);
  ASSERT_TRUE(writer->Write("x"));
  writer.reset();
  EXPECT_EQ(NamesIn(dir_), (std::vector<std::string>{"service-2023-06-19T12-15-29.001.log", "service.log"}));
}

TEST_F(RotatingFileTest, CleansUpAfterEachRotation) {
  auto writer = MakeWriter(4);
  for (int i = 0; i < 6; ++i) {
    SetNow(start_ + seconds(i));
    // From the second write on, 4 + 4 exceeds 4 and rotates, giving names from 12-15-30 to
    // 12-15-34; the three newest of these five stay.
    ASSERT_TRUE(writer->Write("abcd"));
  }
  writer.reset();
  EXPECT_EQ(NamesIn(dir_), (std::vector<std::string>{"service-2023-06-20T12-15-32.000.log",
                                                     "service-2023-06-20T12-15-33.000.log",
                                                     "service-2023-06-20T12-15-34.000.log", "service.log"}));
}

}  // namespace
}  // namespace platform::logging
