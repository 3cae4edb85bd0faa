/*
 * Checks the chain-monitoring registry from outside: tests configure it, count through the metrics
 * it returns, then compare the spool files' text, paths and permissions or the captured log lines.
 * The fixture gives each test its own registry, spool directory and temporary directory, so
 * nothing is shared between tests except process-wide state such as TMPDIR and the logger. Some
 * tests call Flush() themselves and can read the files at once; those that start the flush task
 * have to poll, then stop the task before they take final counts. The last test covers the rule
 * for metric names directly.
 */
#include "platform/chainmonitoring/registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/chainmonitoring/name.hpp"
#include "platform/logging/init.hpp"
#include "testing/capture_sink.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace platform::chainmonitoring {
namespace {

using namespace std::chrono_literals;
using qel::testing::ScopedEnv;
using qel::testing::TempDir;

// A file that cannot be opened reads as an empty string, the same as an empty file, so pollers may
// call this before the first flush.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

class RegistryTest : public ::testing::Test {
 protected:
  // Temporary files land in a directory of the test's own, where a leftover can be noticed.
  RegistryTest() { env_.Set("TMPDIR", tmp_.Path().string()); }

  // Starts the test's registry's flush task every 10 ms, writing into spool_.
  std::shared_ptr<ChainMonitoring> StartFlushing(base::TaskGroup& tasks) const {
    ChainMonitoringConfig config = Config();
    // Set before WithConfig, because a registry takes its configuration only once; a test that
    // uses this helper must not have configured registry_ already.
    config.flush_interval = 10ms;
    std::shared_ptr<ChainMonitoring> cm = registry_;
    cm->WithConfig(config);
    // EXPECT, since ASSERT returns without a value and does not compile in a function that returns
    // one.
    EXPECT_TRUE(cm->Start(&tasks));
    return cm;
  }

  ChainMonitoringConfig Config(std::string service = "qel_kvor") const {
    ChainMonitoringConfig config;
    config.service = std::move(service);
    config.spool_directory = spool_.Path().string();
    return config;
  }

  // A fresh registry; Fresh() replaces it within a test.
  void Fresh() { registry_ = std::make_shared<ChainMonitoring>(); }

  std::shared_ptr<ChainMonitoring> registry_ = std::make_shared<ChainMonitoring>();
  TempDir spool_;
  TempDir tmp_;
  ScopedEnv env_;
};

TEST_F(RegistryTest, SpoolFileHoldsMetricsSortedByTitle) {
  ChainMonitoring& cm = registry_->WithConfig(Config());
  Rate* received = cm.Rate("FromRS_Diagbox", "events_received_ok");
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(cm.Rate("FromRS_Diagbox", "events_received_ok"), received);
  received->IncrementBy(41);
  // Reaches the same metric by a second lookup: 41 + 1 gives the 42 expected in the file.
  registry_->Rate("FromRS_Diagbox", "events_received_ok")->Increment();
  Histogram* histogram = cm.Histogram("FromRS_Diagbox_configuration_POST_2xx");
  ASSERT_NE(histogram, nullptr);
  histogram->WithUnit(kUnitMilliseconds);
  // With a single sample, average, median, 95th percentile and maximum are all 3.0, and the count
  // is 1.
  histogram->Append(3);
  cm.Rate("ToZANT_AMQP", "events_sent_ok");  // never counted: no line

  ASSERT_TRUE(cm.Flush());
  EXPECT_EQ(ReadAll(cm.GetMetricsSpoolFilePath()),
            "<<<kz_generic_metrics>>>\n"
            "qel_kvor multi,rate FromRS_Diagbox,events_received_ok 42\n"
            "qel_kvor multi,gauge:ms FromRS_Diagbox_configuration_POST_2xx,Avg 3.0\n"
            "qel_kvor multi,gauge:ms FromRS_Diagbox_configuration_POST_2xx,Median 3.0\n"
            "qel_kvor multi,gauge:ms FromRS_Diagbox_configuration_POST_2xx,P95 3.0\n"
            "qel_kvor multi,gauge:ms FromRS_Diagbox_configuration_POST_2xx,Max 3.0\n"
            "qel_kvor multi,rate:/m FromRS_Diagbox_configuration_POST_2xx,Count 1\n");
  EXPECT_EQ(ReadAll(cm.GetStatsSpoolFilePath()), "<<<stats>>>\nFORMAT=MLF1\n");

  // A rename publishes the temporary file with its owner-only permissions and leaves nothing behind.
  struct stat status {};
  ASSERT_EQ(::stat(cm.GetMetricsSpoolFilePath().c_str(), &status), 0);
  // Holds only where spool_ and tmp_ lie on one file system. Otherwise the rename fails and the
  // copy creates the file with 0666 less the umask, for example 0644 under umask 022.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.Path()));
}

TEST_F(RegistryTest, EmptyRegistryWritesOnlyTheHeaders) {
  ChainMonitoring& cm = registry_->WithConfig(Config());
  ASSERT_TRUE(cm.Flush());
  EXPECT_EQ(ReadAll(cm.GetMetricsSpoolFilePath()), "<<<kz_generic_metrics>>>\n");
  EXPECT_EQ(ReadAll(cm.GetStatsSpoolFilePath()), "<<<stats>>>\nFORMAT=MLF1\n");
}

// Tried in both orders: whichever kind registers an identifier first keeps it, and the other kind
// gets nullptr.
TEST_F(RegistryTest, RatesAndHistogramsShareIdentifiers) {
  ChainMonitoring& cm = registry_->WithConfig(Config());
  ASSERT_NE(cm.Rate("shared", ""), nullptr);
  EXPECT_EQ(cm.Histogram("shared"), nullptr);
  ASSERT_NE(cm.Histogram("other"), nullptr);
  EXPECT_EQ(cm.Rate("other", ""), nullptr);
  EXPECT_NE(cm.Rate("other", "sub"), nullptr);  // a subtitle makes another identifier
}

TEST_F(RegistryTest, InvalidTitlesGiveNoMetric) {
  ChainMonitoring& cm = registry_->WithConfig(Config());
  // In a spool line blanks separate the fields and commas separate title from subtitle, so a name
  // holding either would change how the line reads.
  for (const char* title : {"with blank", "a/b", "a:b", "a,b"}) {
    EXPECT_EQ(cm.Rate(title, ""), nullptr) << title;
    EXPECT_EQ(cm.Histogram(title), nullptr) << title;
  }
  EXPECT_EQ(cm.Rate("ok", "bad sub"), nullptr);
}

TEST_F(RegistryTest, SpoolFileNames) {
  struct Case {
    std::string service, file_name, metrics, stats;
  };
  // In order: the service name is lower-cased for the file; a configured name replaces it; ".txt"
  // is appended even to a name that already ends in it; an invalid name falls back to the service
  // name.
  const Case cases[] = {
      {"QEL_Kvor", "", "/qel_kvor.txt", "/qel_kvor_stats.txt"},
      {"qel_kvor", "spool", "/spool.txt", "/spool_stats.txt"},
      {"qel_kvor", "x.txt", "/x.txt.txt", "/x.txt_stats.txt"},
      {"qel_kvor", "bad name", "/qel_kvor.txt", "/qel_kvor_stats.txt"},
  };
  for (const Case& c : cases) {
    Fresh();
    ChainMonitoringConfig config = Config(c.service);
    config.spool_file_name = c.file_name;
    ChainMonitoring& cm = registry_->WithConfig(config);
    EXPECT_EQ(cm.GetMetricsSpoolFilePath(), spool_.Path().string() + c.metrics);
    EXPECT_EQ(cm.GetStatsSpoolFilePath(), spool_.Path().string() + c.stats);
  }
  Fresh();
  ChainMonitoringConfig missing = Config();
  // A configured directory that does not exist is dropped in favour of the default one.
  missing.spool_directory = (spool_.Path() / "missing").string();
  EXPECT_EQ(registry_->WithConfig(missing).GetMetricsSpoolFilePath(),
            "/var/lib/check_mk_agent/spool/qel_kvor.txt");
}

TEST_F(RegistryTest, ConfigurationAppliesOnceAndNeedsAValidServiceName) {
  base::TaskGroup tasks;
  for (const char* service : {"", "qel kvor"}) {
    Fresh();
    // The task group is valid here, so the missing configuration is the only reason left for Start
    // to fail.
    auto started = registry_->WithConfig(Config(service)).Start(&tasks);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().Text(), "configuration not set");
  }
  Fresh();
  ChainMonitoring& cm = registry_->WithConfig(Config("first"));
  ChainMonitoringConfig second = Config("second");
  second.spool_file_name = "other";
  cm.WithConfig(second);
  // The second configuration is ignored as a whole: its file name would have given "/other.txt".
  EXPECT_EQ(cm.GetMetricsSpoolFilePath(), spool_.Path().string() + "/first.txt");

  auto no_group = cm.Start(nullptr);
  ASSERT_FALSE(no_group);
  EXPECT_EQ(no_group.error().Text(), "waitgroup not provided");
}

TEST_F(RegistryTest, StartNeedsTheSpoolDirectory) {
  // A missing configured directory falls back to this default, so Start fails only on a machine
  // that lacks the default too.
  ASSERT_FALSE(std::filesystem::exists(kDefaultSpoolDirectory)) << "the agent's spool directory exists here";
  ChainMonitoringConfig config = Config();
  config.spool_directory = (spool_.Path() / "missing").string();
  base::TaskGroup tasks;
  auto started = registry_->WithConfig(config).Start(&tasks);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), "spool directory does not exist");
  // Metrics are still registered and counted.
  ASSERT_NE(registry_->Rate("FromRS_Diagbox", "x"), nullptr);
}

TEST_F(RegistryTest, FlushTaskRewritesTheFilesUntilStopped) {
  base::TaskGroup tasks;
  const std::shared_ptr<ChainMonitoring> cm = StartFlushing(tasks);

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  const std::string expected = "<<<kz_generic_metrics>>>\nqel_kvor multi,rate T,s 3\n";
  std::string contents;
  cm->Rate("T", "s")->IncrementBy(3);
  // Early reads may find no file or only the header; the deadline just bounds a failing run.
  while (contents != expected && std::chrono::steady_clock::now() < deadline) {
    contents = ReadAll(cm->GetMetricsSpoolFilePath());
    std::this_thread::sleep_for(1ms);  // polling interval
  }
  EXPECT_EQ(contents, expected);

  // The stopped task has let go of the registry it kept alive: only the test holds it now.
  tasks.StopAndJoin();
  // The two owners are the fixture's registry_ and the local cm; a third would be the task's.
  EXPECT_EQ(cm.use_count(), 2);
}

// A flush that keeps failing (here: the spool directory gone) is logged at error level when it starts
// failing and at info level when it succeeds again; the failures between are debug lines.
TEST_F(RegistryTest, EveryFailedFlushIsLoggedAtErrorLevelAndTheRecoveryOnce) {
  const auto log = std::make_shared<logging::CaptureSink>();
  // Up to ResetLogger the checks are EXPECT: an ASSERT that failed would return early and leave
  // the capturing logger in place.
  logging::CaptureLogger(log, logging::Level::kDebug, logging::LineForm::kText);
  base::TaskGroup tasks;
  const std::shared_ptr<ChainMonitoring> cm = StartFlushing(tasks);

  const auto wait_for = [&](std::string_view text, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (log->LinesContaining(text).size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);  // polling interval
    }
    return log->LinesContaining(text).size();
  };
  // Without the directory the rename fails, and so does the copy, which needs to create its
  // temporary file beside the destination.
  std::filesystem::remove_all(spool_.Path());
  EXPECT_GE(wait_for("Failed to flush Chain Monitoring data", 4), 4u);
  std::filesystem::create_directory(spool_.Path());
  EXPECT_EQ(wait_for("Chain Monitoring data flushed again after ", 1), 1u);
  // Joined before counting, so no further flush can add lines between the counts below.
  tasks.StopAndJoin();
  logging::ResetLogger();
  // Platform alerting counts these lines: not one failure is logged at a lower level.
  const std::size_t failures = log->LinesContaining("Failed to flush Chain Monitoring data").size();
  EXPECT_GE(failures, 4u);
  EXPECT_EQ(log->LinesContaining("level=error msg=\"Failed to flush Chain Monitoring data\"").size(),
            failures);
  EXPECT_EQ(log->LinesContaining("level=info msg=\"Chain Monitoring data flushed again after ").size(), 1u);
  EXPECT_FALSE(ReadAll(cm->GetMetricsSpoolFilePath()).empty());
}

TEST_F(RegistryTest, ConcurrentCountingAndFlushing) {
  ChainMonitoring& cm = registry_->WithConfig(Config());
  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kIncrements; ++i) {
        registry_->Rate("FromRS_Diagbox", "shared")->Increment();
        // Each thread also registers 20 metrics of its own (i = 0, 1000, ... 19000), so that
        // registration runs alongside counting and flushing.
        if (i % 1000 == 0)
          registry_->Rate("FromRS_Diagbox", "thread" + std::to_string(t) + "_" + std::to_string(i));
      }
    });
  }
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(cm.Flush());
  for (auto& thread : threads) thread.join();
  // Read after the joins: 4 * 20000 = 80000, with no increment lost.
  EXPECT_EQ(cm.Rate("FromRS_Diagbox", "shared")->GetValue(), std::uint64_t{kThreads} * kIncrements);
}

TEST(NameTest, Rule) {
  EXPECT_TRUE(IsValidName(""));
  EXPECT_TRUE(IsValidName("FromRS_Diagbox-1.x"));
  for (const char* bad : {"a b", "a\tb", "a,b", "a/b", "ä", "a:b"}) EXPECT_FALSE(IsValidName(bad)) << bad;
  EXPECT_EQ(ReplaceInvalidCharacters("/counters/snapshot", "_"), "_counters_snapshot");
  // A run of invalid characters becomes one replacement: the two blanks and two slashes give one
  // "-", and the blank with the "ä" gives the other.
  EXPECT_EQ(ReplaceInvalidCharacters("a  //b ä", "-"), "a-b-");
}

}  // namespace
}  // namespace platform::chainmonitoring
