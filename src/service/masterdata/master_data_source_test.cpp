/*
 * Runs the source against real files in temporary directories, with a clock the tests set and a
 * log they capture. The fixture redirects the logger before each test, and its Source helpers
 * build a source whose clock reads `now_`. Files must be written before Source is called, since
 * the directories are listed at that moment, while `now_` counts at each selection. Results are
 * checked through the entry, the contents read back and the log lines, which also show steps that
 * leave no other trace.
 */
#include "service/masterdata/master_data_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/file.hpp"
#include "platform/logging/output.hpp"
#include "testing/capture_sink.hpp"
#include "testing/temp_dir.hpp"

namespace qel::masterdata {
namespace {

// The contents of the file RetrieveData opened, or its error.
platform::base::Result<std::string> Contents(
    platform::base::Result<std::unique_ptr<platform::base::ByteSource>> file) {
  // An error is passed on unchanged, so a test can check one Result for both opening and reading.
  if (!file) return platform::base::Fail(file.error());
  return platform::base::ReadAll(**file);
}

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace logging = platform::logging;

// Accepts the entries with the given name part and suffix, as the callers of the source do.
Filter NameAndSuffix(std::string name, std::string suffix) {
  return [name, suffix](const Entry& entry) { return entry.name == name && entry.suffix == suffix; };
}

class MasterDataSourceTest : public ::testing::Test {
 protected:
  // Debug level is needed because the scan, the entries and the selection lists are logged there.
  // Expected texts below contain JSON quoting, so they depend on this line form.
  void SetUp() override { logging::CaptureLogger(log_, logging::Level::kDebug, logging::LineForm::kJson); }
  void TearDown() override { logging::ResetLogger(); }

  // A source over `paths` whose clock reads `now_`.
  std::unique_ptr<MasterDataSource> Source(std::vector<std::string> paths) {
    // Reads `now_` through `this` at each selection, so a source must not be used after its
    // fixture is gone.
    return NewMasterDataSource(std::move(paths), [this] { return now_; });
  }
  std::unique_ptr<MasterDataSource> Source() { return Source({dir_.Path().string()}); }

  // The log lines that contain `text`.
  std::vector<std::string> Logged(std::string_view text) const { return log_->LinesContaining(text); }

  static system_clock::time_point Day(year_month_day date) { return sys_days(date); }

  const std::shared_ptr<logging::CaptureSink> log_ = std::make_shared<logging::CaptureSink>();
  qel::testing::TempDir dir_;
  // Noon, so a version effective on June 20 is already active and one effective on June 21 is not.
  system_clock::time_point now_ = Day(2023y / June / 20) + 12h;
};

TEST_F(MasterDataSourceTest, SelectsLatestCreatedAmongActiveVersions) {
  struct Case {
    std::string what;
    std::vector<std::string> files;
    system_clock::time_point now;
    std::string selected;  // empty: "no available files"
  };
  // Rows that name `now_` copy its value while the table is built, before the loop below assigns
  // to it, so they keep June 20, 12:00. In the row for the ends of the nanosecond clock, 22620411
  // took effect 12 hours before the set time and 22620412 takes effect 12 hours after it, so the
  // former wins.
  const Case cases[] = {
      {"later creation wins though it took effect earlier",
       {"20230101_cfg_20230301.xml", "20230201_cfg_20230215.xml"},
       Day(2023y / June / 1),
       "20230201_cfg_20230215.xml"},
      {"a future version is never selected, however recent",
       {"20230101_cfg_20230102.xml", "20230601_cfg_20230701.xml"},
       Day(2023y / June / 20),
       "20230101_cfg_20230102.xml"},
      {"effective today counts from 00:00 UTC",
       {"20230101_cfg_20230102.xml", "20230601_cfg_20230620.xml"},
       Day(2023y / June / 20) + 1s,
       "20230601_cfg_20230620.xml"},
      {"effective tomorrow does not count today",
       {"20230101_cfg_20230102.xml", "20230601_cfg_20230621.xml"},
       Day(2023y / June / 20) + 23h + 59min,
       "20230101_cfg_20230102.xml"},
      {"the effective instant itself is not yet past",
       {"20230601_cfg_20230620.xml"},
       Day(2023y / June / 20),
       ""},
      {"only future versions", {"20230101_cfg_20230701.xml", "20230601_cfg_20230801.xml"}, now_, ""},
      {"same creation day: the later effective date",
       {"20230601_cfg_20230602.xml", "20230601_cfg_20230610.xml"},
       now_,
       "20230601_cfg_20230610.xml"},
      // Dates far from today: every 8-digit date is a day, compared exactly.
      {"created 9999-12-31 is the latest creation",
       {"20230101_cfg_20230102.xml", "99991231_cfg_20230103.xml", "30000101_cfg_20230103.xml"},
       now_,
       "99991231_cfg_20230103.xml"},
      {"effective 9999-12-31 lies in the future",
       {"20230101_cfg_20230102.xml", "99991231_cfg_99991231.xml", "23000101_cfg_23000101.xml"},
       now_,
       "20230101_cfg_20230102.xml"},
      {"years 1, 999 and 1600",
       {"00010101_cfg_00010101.xml", "16000229_cfg_16000301.xml", "09991231_cfg_09991231.xml"},
       now_,
       "16000229_cfg_16000301.xml"},
      {"both ends of the nanosecond clock",
       {"16770921_cfg_16770921.xml", "22620411_cfg_22620411.xml", "22620412_cfg_22620412.xml"},
       Day(2262y / April / 11) + 12h,
       "22620411_cfg_22620411.xml"},
      {"the filter decides, not the newest file",
       {"20230101_cfg_20230102.xml", "20230601_cfg_20230602.yaml", "20230601_other_20230602.xml",
        "20230601_cfg2_20230602.xml"},
       now_,
       "20230101_cfg_20230102.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each row keeps the files of earlier rows out of the listing.
    qel::testing::TempDir dir;
    // The contents are the file's own name, so comparing them later shows which file was opened.
    for (const std::string& file : c.files) dir.Write(file, file);
    now_ = c.now;
    const auto source = Source({dir.Path().string()});
    const auto entry = source->FindMatchingFile(NameAndSuffix("cfg", "xml"));
    const auto data = Contents(source->RetrieveData(NameAndSuffix("cfg", "xml")));
    if (c.selected.empty()) {
      ASSERT_FALSE(entry.has_value());
      EXPECT_EQ(entry.error().Text(), "no available files");
      ASSERT_FALSE(data.has_value());
      EXPECT_EQ(data.error().Text(), "no available files");
      continue;
    }
    ASSERT_TRUE(entry.has_value()) << entry.error().Text();
    EXPECT_EQ(entry->GetFilename(), c.selected);
    EXPECT_EQ(entry->path, dir.Path().string());
    ASSERT_TRUE(data.has_value()) << data.error().Text();
    EXPECT_EQ(*data, c.selected);
  }
}

TEST_F(MasterDataSourceTest, ScanKeepsFilesInNameOrderAndSkipsWhatIsNoEntry) {
  // The later name is written first, so the expected order of the entries does not simply repeat
  // the order of writing.
  dir_.Write("20230301_measurement_data_enumeration_file_v1.2_20230315.yaml", "");
  dir_.Write("20230201_envConfig_kvor_qel_5_car_20230215.xml", "");
  // This name and the next two fit the scheme but hold a bad date: month 13 as creation date,
  // month 13 as effective date, and February 31. Each gives one warning, whereas readme.txt does
  // not fit the scheme and gives none.
  dir_.Write("20231301_bad_month_20230315.xml", "");
  dir_.Write("20230301_bad_month_20231315.xml", "");
  dir_.Write("20230301_bad_day_20230231.xml", "");
  dir_.Write("readme.txt", "");
  // The name fits the scheme, so only the directory check can keep this item out.
  std::filesystem::create_directories(dir_.Path() / "20230101_cfg_20230102.xml");

  const auto source = Source();
  const std::vector<Entry> entries = source->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].GetFilename(), "20230201_envConfig_kvor_qel_5_car_20230215.xml");
  EXPECT_EQ(entries[1].name, "measurement_data_enumeration_file_v1.2");
  EXPECT_EQ(entries[1].suffix, "yaml");
  EXPECT_EQ(entries[1].creation_date, platform::base::Time::Utc(Day(2023y / March / 1)));
  EXPECT_EQ(entries[1].effective_date, platform::base::Time::Utc(Day(2023y / March / 15)));
  EXPECT_EQ(entries[1].path, dir_.Path().string());

  // The digits that failed are named; scanning goes on after each.
  EXPECT_EQ(Logged("Failed to parse timestamp").size(), 3u);
  EXPECT_THAT(Logged("\"Failed to parse timestamp 20231301\""),
              ElementsAre(HasSubstr("\"error\":\"parsing time \\\"20231301\\\": month out of range\"")));
  EXPECT_THAT(Logged("\"Failed to parse timestamp 20231315\""),
              ElementsAre(HasSubstr("\"level\":\"warning\"")));
  EXPECT_THAT(Logged("\"Failed to parse timestamp 20230231\""), ElementsAre(HasSubstr("day out of range")));
  EXPECT_EQ(Logged("MasterData entry: {2023-02-01 00:00:00 +0000 UTC 2023-02-15 00:00:00 +0000 UTC "
                   "envConfig_kvor_qel_5_car xml " +
                   dir_.Path().string() + "}")
                .size(),
            1u);
}

TEST_F(MasterDataSourceTest, DirectoriesAreScannedInConfiguredOrderAndAFailingOneIsSkipped) {
  qel::testing::TempDir second;
  dir_.Write("20230101_cfg_20230102.xml", "first");
  second.Write("20230101_cfg_20230102.xml", "second");
  second.Write("20230101_cfg_20230103.xml", "second, later effective");
  const std::string missing = (dir_.Path() / "missing").string();

  // The first path does not exist and must not stop the other two. The last one goes through a sub
  // that was never created, which works because paths are cleaned as text.
  const auto source = Source({missing, second.Path().string() + "/", dir_.Path().string() + "/sub/.."});
  // The same file name in two directories gives two entries; paths are absolute and clean.
  std::vector<std::string> listed;
  for (const Entry& entry : source->Entries()) listed.push_back(entry.path + "/" + entry.GetFilename());
  EXPECT_THAT(listed, ElementsAre(second.Path().string() + "/20230101_cfg_20230102.xml",
                                  second.Path().string() + "/20230101_cfg_20230103.xml",
                                  dir_.Path().string() + "/20230101_cfg_20230102.xml"));
  // All three entries share the creation date 20230101, so the effective date 20230103 beats
  // 20230102.
  EXPECT_EQ(*Contents(source->RetrieveData(NameAndSuffix("cfg", "xml"))), "second, later effective");

  // Among equal creation and effective dates the earlier configured directory wins.
  const auto first_effective = [](const Entry& entry) {
    // Leaves out 20230103, so two entries equal in both dates remain and only scan order can
    // decide.
    return entry.name == "cfg" && entry.effective_date.Instant() == Day(2023y / January / 2);
  };
  EXPECT_EQ(*Contents(source->RetrieveData(first_effective)), "second");

  EXPECT_THAT(Logged("Failed to read masterdata path"),
              ElementsAre(AllOf(HasSubstr("\"message\":\"Failed to read masterdata path " + missing + "\""),
                                HasSubstr("\"error\":\"open " + missing + ": no such file or directory\""),
                                HasSubstr("\"level\":\"warning\""))));
  // Logged before any path is resolved, so the paths appear as configured, with the slash and
  // "/sub/.." intact; the scan message checked below has the cleaned path.
  EXPECT_THAT(Logged("Initializing MasterData source with paths"),
              ElementsAre(HasSubstr("with paths: [" + missing + " " + second.Path().string() + "/ " +
                                    dir_.Path().string() + "/sub/..]")));
  EXPECT_EQ(Logged("\"Scanning " + dir_.Path().string() + " for masterdata\"").size(), 1u);
}

TEST_F(MasterDataSourceTest, FileThatCannotBeOpenedUnderItsRebuiltName) {
  // Listed under its rebuilt name, which does not exist.
  dir_.Write("old-20230101_cfg_20230102.xml~", "");
  // Listed, then removed before it is read.
  const std::string removed = dir_.Write("20230101_gone_20230102.xml", "");
  const auto source = Source();
  // Has to follow the listing: a file removed earlier would have no entry, and the error would be
  // "no available files".
  std::filesystem::remove(removed);

  // The scheme is found inside old-20230101_cfg_20230102.xml~, and the entry keeps only the
  // matched parts. The rebuilt name lacks "old-" and "~", so opening fails although the entry was
  // selected.
  const auto not_found = source->RetrieveData(NameAndSuffix("cfg", "xml"));
  ASSERT_FALSE(not_found.has_value());
  EXPECT_EQ(not_found.error().Text(), "failed to read file 20230101_cfg_20230102.xml");
  const auto gone = source->RetrieveData(NameAndSuffix("gone", "xml"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Text(), "failed to read file 20230101_gone_20230102.xml");
}

TEST_F(MasterDataSourceTest, SelectionLogsEachStep) {
  dir_.Write("20230101_cfg_20230102.xml", "");
  dir_.Write("20230601_cfg_20230701.xml", "");
  const auto source = Source();
  // One selection only, because each list below is expected exactly once in the log.
  ASSERT_TRUE(source->FindMatchingFile(NameAndSuffix("cfg", "xml")).has_value());
  const std::string path = dir_.Path().string();
  const std::string old_entry =
      "{2023-01-01 00:00:00 +0000 UTC 2023-01-02 00:00:00 +0000 UTC cfg xml " + path + "}";
  const std::string new_entry =
      "{2023-06-01 00:00:00 +0000 UTC 2023-07-01 00:00:00 +0000 UTC cfg xml " + path + "}";
  // On June 20 the version effective July 1 passes the filter but is not active, so it shows up
  // here and not in the two later lists.
  EXPECT_EQ(Logged("\"Matching: [" + old_entry + " " + new_entry + "]\"").size(), 1u);
  EXPECT_EQ(Logged("\"Active: [" + old_entry + "]\"").size(), 1u);
  EXPECT_EQ(Logged("\"Sorted: [" + old_entry + "]\"").size(), 1u);
}

TEST_F(MasterDataSourceTest, ConcurrentSelectionsAgree) {
  dir_.Write("20230101_cfg_20230102.xml", "old");
  dir_.Write("20230201_cfg_20230202.xml", "new");
  // Leaves out the lists that each of the 400 selections would log at debug level.
  logging::SetLoggerLevel(logging::Level::kInfo);
  const auto source = Source();
  std::vector<std::string> results(8);
  {
    // The threads join when this block ends, so `results` is complete before it is checked.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // `i` is captured by value because the loop changes it; the rest is shared. Each thread
      // writes only its own element of `results`, and the vector keeps its size, so no lock is
      // needed.
      threads.emplace_back([&, i] {
        for (int round = 0; round < 50; ++round) {
          if (i % 2 == 0) {
            results[i] = Contents(source->RetrieveData(NameAndSuffix("cfg", "xml"))).value_or("error");
          } else {
            const auto entry = source->FindMatchingFile(NameAndSuffix("cfg", "xml"));
            results[i] = entry ? entry->GetFilename() : "error";
          }
          // Stops at the first wrong answer, so that a later right one cannot overwrite it before
          // the final check.
          if (results[i] != "new" && results[i] != "20230201_cfg_20230202.xml") return;
        }
      });
    }
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], i % 2 == 0 ? "new" : "20230201_cfg_20230202.xml");
  }
}

}  // namespace
}  // namespace qel::masterdata
