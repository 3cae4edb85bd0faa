#include "platform/chainmonitoring/spool_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace platform::chainmonitoring {
namespace {

using qel::testing::ScopedEnv;
using qel::testing::TempDir;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

dev_t DeviceOf(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

TEST(SpoolFileTest, TemporaryFileIsPrivateAndNamedAfterTheSpoolFile) {
  TempDir tmp;
  ScopedEnv env;
  env.Set("TMPDIR", tmp.Path().string());
  auto path = WriteTemporaryFile("qel_kvor.txt", "data\n", "cannot create");
  ASSERT_TRUE(path) << path.error().Text();
  const std::string name = std::filesystem::path(*path).filename().string();
  EXPECT_TRUE(name.starts_with("qel_kvor.txt")) << name;
  EXPECT_TRUE(name.size() > 12 && name.find_first_not_of("0123456789", 12) == std::string::npos) << name;
  EXPECT_EQ(ReadAll(*path), "data\n");
  struct stat status {};
  ASSERT_EQ(::stat(path->c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  env.Set("TMPDIR", (tmp.Path() / "missing").string());
  auto failed = WriteTemporaryFile("qel_kvor.txt", "data\n", "failed to create temporary stats spool file");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "failed to create temporary stats spool file");
}

// The temporary directory on another file system than the spool directory: rename fails, the file is
// copied, the destination keeps its permissions, and the temporary file is removed.
TEST(SpoolFileTest, CopiesAcrossFileSystems) {
  const std::filesystem::path shm = "/dev/shm";
  TempDir spool;
  ASSERT_TRUE(std::filesystem::is_directory(shm)) << "this test needs /dev/shm, a tmpfs on every Linux";
  ASSERT_NE(DeviceOf(shm), DeviceOf(spool.Path()))
      << "/dev/shm and the temporary directory share a file system";

  ScopedEnv env;
  env.Set("TMPDIR", shm.string());
  const std::filesystem::path destination = spool.Path() / "qel_kvor.txt";
  std::ofstream(destination) << "old contents that are longer than the new ones\n";
  ::chmod(destination.c_str(), 0644);

  auto temporary = WriteTemporaryFile("qel_kvor.txt", "new\n", "cannot create");
  ASSERT_TRUE(temporary);
  ASSERT_TRUE(MoveOrCopyFile(*temporary, destination.string()));
  EXPECT_EQ(ReadAll(destination), "new\n");
  struct stat status {};
  ASSERT_EQ(::stat(destination.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  EXPECT_FALSE(std::filesystem::exists(*temporary));
}

// In a child process: writes a temporary file over a 4-byte file size limit; exits 0 when that was
// reported as the write error and no file was left behind.
[[noreturn]] void WriteOverTheSizeLimit(const std::filesystem::path& directory) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{.rlim_cur = 4, .rlim_max = RLIM_INFINITY};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
  auto path = WriteTemporaryFile("qel_kvor.txt", "more than four bytes\n", "cannot create");
  const bool reported = !path &&
                        path.error().Text().starts_with("write " + directory.string() + "/qel_kvor.txt") &&
                        path.error().Text().ends_with(": file too large");
  std::_Exit(reported && std::filesystem::is_empty(directory) ? 0 : 1);
}

// A temporary file that cannot be written whole (here: over the file size limit, as on a full disk) is an
// error and is removed, never published half-written.
TEST(SpoolFileTest, TemporaryFileThatCannotBeWrittenWholeIsAnErrorAndRemoved) {
  TempDir tmp;
  ScopedEnv env;
  env.Set("TMPDIR", tmp.Path().string());
  EXPECT_EXIT(WriteOverTheSizeLimit(tmp.Path()), ::testing::ExitedWithCode(0), "");
}

// Copying that fails keeps the previous spool file and reports why: a source that cannot be read, and a
// destination that refuses the bytes (/dev/full, a device, which is written into and never replaced).
TEST(SpoolFileTest, FailedCopyKeepsThePreviousSpoolFileAndIsReported) {
  TempDir spool;
  const std::filesystem::path destination = spool.Path() / "qel_kvor.txt";
  std::ofstream(destination) << "previous\n";
  const std::filesystem::path unreadable = spool.Path() / "a directory";
  std::filesystem::create_directory(unreadable);
  auto failed = MoveOrCopyFile(unreadable.string(), destination.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "read " + unreadable.string() + ": is a directory");
  EXPECT_EQ(ReadAll(destination), "previous\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(spool.Path()), {}), 2);

  // Renaming onto /dev/full must fail for the copy to be tried: the source lies on another file system.
  ASSERT_NE(DeviceOf("/dev"), DeviceOf(spool.Path())) << "the temporary directory lies in /dev";
  const std::filesystem::path source = spool.Path() / "new.txt";
  std::ofstream(source) << "new\n";
  auto full = MoveOrCopyFile(source.string(), "/dev/full");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Text(), "write /dev/full: no space left on device");
  EXPECT_FALSE(std::filesystem::exists(source));
}

TEST(SpoolFileTest, MoveOrCopyErrors) {
  TempDir dir;
  auto missing = MoveOrCopyFile((dir.Path() / "missing").string(), (dir.Path() / "x").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "open " + (dir.Path() / "missing").string() + ": no such file or directory");
}

TEST(SpoolFileTest, TimestampIsLocalWithoutZone) {
  ScopedEnv env;
  env.Set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  ::tzset();
  const auto time = std::chrono::sys_days(std::chrono::year(2023) / 6 / 20) + std::chrono::hours(12) +
                    std::chrono::minutes(15) + std::chrono::seconds(29);
  EXPECT_EQ(GetChainMonitoringTimestamp(time), "2023-06-20 14:15:29");
  env.Set("TZ", "UTC0");
  ::tzset();
  EXPECT_EQ(GetChainMonitoringTimestamp(time), "2023-06-20 12:15:29");
}

}  // namespace
}  // namespace platform::chainmonitoring
