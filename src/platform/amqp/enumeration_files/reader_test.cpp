/*
 * Runs the loading path from configuration entries to parsed enumerations, mostly against real
 * files in a temporary directory. The fixture combines that directory with captured log output,
 * because a file that fails shows up only in the log while its neighbours still load. The last
 * test replaces the opening function with an in-memory map to observe the exact paths requested.
 */
#include "platform/amqp/enumeration_files/reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "testing/json_log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace platform::amqp::enumeration_files {
namespace {

using qel::testing::LogEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace logging = platform::logging;

// Gives the smallest content these tests rely on to load without error. Only the identifier
// varies, so it tells afterwards which file an entry came from.
std::string ValidFile(std::string_view identifier) {
  return fmt::format(
      "version: 1.0.0\nheader:\n  identifier: {}\n  rollingstock: unit_type_a\n  version: \"3\"\n"
      "fields:\n  - name: brake_cycles\n    type: uint\n",
      identifier);
}

class EnumerationFilesTest : public qel::testing::JsonLogCaptureTest {
 protected:
  std::string Base() const { return dir_.Path().string(); }

  // Reduces loaded files to their identifiers, keeping order and duplicates, so that one matcher
  // checks both selection and sequence.
  static std::vector<std::string> Identifiers(const std::vector<EnumerationV1>& files) {
    std::vector<std::string> ids;
    for (const auto& f : files) ids.push_back(f.header.identifier);
    return ids;
  }

  qel::testing::TempDir dir_;
};

// The two types are interleaved in the list, and "sub/m2.yml" comes before "m1.yml", so the
// expected order can come only from the configuration, not from file names or the order of
// writing.
TEST_F(EnumerationFilesTest, LoadsBothTypesInListedOrder) {
  dir_.Write("m1.yml", ValidFile("meas_a"));
  dir_.Write("sub/m2.yml", ValidFile("meas_b"));
  dir_.Write("c.yml", ValidFile("cnt"));
  const Enumerations config{.base_directory = Base(),
                            .files = {{.name = "sub/m2.yml", .qel_type = "measurements"},
                                      {.name = "c.yml", .qel_type = "counters"},
                                      {.name = "m1.yml", .qel_type = "measurements"},
                                      {.name = "c.yml", .qel_type = "counters"},
                                      {.name = "c.yml", .qel_type = "Counters"},
                                      {.name = "m1.yml", .qel_type = "events"}}};
  LoadedEnumerationFiles loaded = LoadEnumerationFiles(config);
  EXPECT_FALSE(loaded.error);
  EXPECT_THAT(Identifiers(loaded.measurements), ElementsAre("meas_b", "meas_a"));
  // Listed twice, loaded twice; "Counters" and "events" are never loaded.
  EXPECT_THAT(Identifiers(loaded.counters), ElementsAre("cnt", "cnt"));
  ASSERT_EQ(loaded.counters[0].fields.size(), 1u);
  EXPECT_EQ(loaded.counters[0].fields[0].type, "uint");
  // Entries of other types are skipped before they are opened, so they leave no log entry either.
  EXPECT_TRUE(Logged().empty());
}

// The bad files fail at different stages: one cannot be opened, one has an unknown key, and two
// parse but break a validation rule. The good file sits between them, which shows that loading
// goes on after a failure and that earlier results are kept.
TEST_F(EnumerationFilesTest, FilesThatFailAreLoggedAndLeftOut) {
  dir_.Write("good.yml", ValidFile("good"));
  dir_.Write("old.yml", "version: \"1.0\"\nheader: {identifier: i, rollingstock: r, version: v}\n");
  dir_.Write("typo.yml", "version: 1.0.0\nfield: []\n");
  dir_.Write("anonymous.yml", "version: 1.0.0\nheader: {identifier: \"\", rollingstock: r, version: v}\n");
  const Enumerations config{.base_directory = Base(),
                            .files = {{.name = "missing.yml", .qel_type = "counters"},
                                      {.name = "old.yml", .qel_type = "counters"},
                                      {.name = "good.yml", .qel_type = "counters"},
                                      {.name = "typo.yml", .qel_type = "counters"},
                                      {.name = "anonymous.yml", .qel_type = "counters"}}};
  // Calls RetrieveByType directly: one file that loads is enough for success, whatever happened to
  // the other four.
  auto files = NewEnumerationFilesReader().RetrieveByType(config, "counters");
  ASSERT_TRUE(files) << files.error().Text();
  EXPECT_THAT(Identifiers(*files), ElementsAre("good"));
  // The log follows the listed order. Its message carries the name as configured, while the cause
  // of the missing file shows the path after joining with the base directory.
  EXPECT_THAT(Logged(), ElementsAre(LogEntry{"error", "failed to read file 'missing.yml'",
                                             "open " + Base() + "/missing.yml: no such file or directory"},
                                    LogEntry{"error", "failed to read file 'old.yml'",
                                             "validation failure, only version 1.0.0 is supported"},
                                    LogEntry{"error", "failed to read file 'typo.yml'",
                                             "unmarshalling error: cannot decode 'field': unknown key"},
                                    LogEntry{"error", "failed to read file 'anonymous.yml'",
                                             "validation failure, identifier missing"}));
}

// One type failing must not cost the other its files: the counters have a single, invalid file,
// yet the measurements are still returned beside the error.
TEST_F(EnumerationFilesTest, ATypeWithoutAnyValidFileFails) {
  dir_.Write("m.yml", ValidFile("meas"));
  dir_.Write("bad.yml", "version: 2\n");
  const Enumerations config{
      .base_directory = Base(),
      .files = {{.name = "m.yml", .qel_type = "measurements"}, {.name = "bad.yml", .qel_type = "counters"}}};
  LoadedEnumerationFiles loaded = LoadEnumerationFiles(config);
  ASSERT_TRUE(loaded.error);
  // The cause here is the general "none found" text; the reason "bad.yml" was rejected is not part
  // of the returned error.
  EXPECT_EQ(
      loaded.error->Text(),
      "failed to parse enumeration files for counters: no valid enumeration files of type counters were "
      "found");
  EXPECT_THAT(Identifiers(loaded.measurements), ElementsAre("meas"));
  EXPECT_TRUE(loaded.counters.empty());
}

// An empty list counts as a failure of both types, not as a successful load of nothing.
TEST_F(EnumerationFilesTest, NothingListedFailsBothTypesInOrder) {
  LoadedEnumerationFiles loaded = LoadEnumerationFiles(Enumerations{.base_directory = Base(), .files = {}});
  ASSERT_TRUE(loaded.error);
  // The two errors are separated by a line break, measurements first, matching the order in which
  // the types are loaded.
  EXPECT_EQ(
      loaded.error->Text(),
      "failed to parse enumeration files for measurements: no valid enumeration files of type measurements "
      "were found\n"
      "failed to parse enumeration files for counters: no valid enumeration files of type counters were "
      "found");
  EXPECT_TRUE(loaded.measurements.empty());
  EXPECT_TRUE(loaded.counters.empty());
}

// ReadFile hands its errors back to the caller unchanged; the log message is added only by
// RetrieveByType.
TEST_F(EnumerationFilesTest, ReadFileErrors) {
  const EnumerationFilesReader reader = NewEnumerationFilesReader();
  auto missing = reader.ReadFile(Base() + "/none.yml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + Base() + "/none.yml: no such file or directory");

  // Opening a directory succeeds and only reading it fails, so the error starts with "read"
  // instead of "open". The rest of the text is left unchecked.
  auto directory = reader.ReadFile(Base());
  ASSERT_FALSE(directory);
  EXPECT_THAT(directory.error().Text(), StartsWith("read " + Base() + ": "));

  auto good = reader.ReadFile(dir_.Write("g.yml", ValidFile("g")));
  ASSERT_TRUE(good) << good.error().Text();
  EXPECT_EQ(good->header.identifier, "g");
}

// The Reader seam: files served from memory, recording the paths asked for.
TEST_F(EnumerationFilesTest, ReaderSeamSeesJoinedPaths) {
  // The keys are paths as they look after joining and cleaning. "z.yml" is present only without a
  // directory, so it can be found only when the base is empty.
  std::map<std::string, std::string> files = {
      {"/etc/b/x.yml", ValidFile("up")}, {"/etc/a/y.yml", ValidFile("rooted")}, {"z.yml", ValidFile("bare")}};
  std::vector<std::string> asked;
  // The function captures `files` and `asked` by reference, so both must outlive `reader`; they
  // are declared before it for that reason.
  EnumerationFilesReader reader{
      [&](const std::string& path) -> base::Result<std::unique_ptr<base::ByteSource>> {
        // Recorded before the lookup, so that a path which is not found is seen as well.
        asked.push_back(path);
        auto it = files.find(path);
        if (it == files.end()) return base::Fail("not here: " + path);
        return std::make_unique<base::StringSource>(it->second);
      }};
  const Enumerations under_a{.base_directory = "/etc/a",
                             .files = {{.name = "../b/x.yml", .qel_type = "counters"},
                                       {.name = "/y.yml", .qel_type = "counters"},
                                       {.name = "z.yml", .qel_type = "counters"}}};
  auto loaded = reader.RetrieveByType(under_a, "counters");
  ASSERT_TRUE(loaded);
  // "../b/x.yml" leaves the base directory and "/y.yml" stays below it, which selects the "up" and
  // "rooted" contents.
  EXPECT_THAT(Identifiers(*loaded), ElementsAre("up", "rooted"));
  EXPECT_THAT(asked, ElementsAre("/etc/b/x.yml", "/etc/a/y.yml", "/etc/a/z.yml"));
  EXPECT_THAT(Logged(),
              ElementsAre(LogEntry{"error", "failed to read file 'z.yml'", "not here: /etc/a/z.yml"}));

  // The same name that failed under "/etc/a" now resolves to plain "z.yml": an empty base adds
  // neither a slash nor "./".
  const Enumerations no_base{.base_directory = "", .files = {{.name = "z.yml", .qel_type = "counters"}}};
  auto bare = reader.RetrieveByType(no_base, "counters");
  ASSERT_TRUE(bare);
  EXPECT_THAT(Identifiers(*bare), ElementsAre("bare"));
}

}  // namespace
}  // namespace platform::amqp::enumeration_files
