/*
 * Checks the /proc parsers on fixed text and then the whole path on the test process itself. The
 * fixed texts pin down the field counting, the key matching and the refusals, while the live test
 * can only compare figures with each other, since their values differ from run to run.
 */
#include "process/proc_stats.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace qel::bench {
namespace {

TEST(ParseStatTest, CountsFieldsFromTheLastParenthesis) {
  // A command name with spaces and parentheses of its own; utime 250 and stime 50 ticks.
  const std::string stat =
      "4242 (qel (kvor) x) S 1 4242 4242 0 -1 4194560 1234 0 0 0 250 50 0 0 20 0 7 0 100 0 0 "
      "18446744073709551615\n";
  // Counting from the first ')' would start inside the command name and shift each later field.
  const std::optional<CpuTime> cpu = ParseStat(stat, 100);
  ASSERT_TRUE(cpu);
  EXPECT_DOUBLE_EQ(cpu->user_seconds, 2.5);
  EXPECT_DOUBLE_EQ(cpu->system_seconds, 0.5);
  EXPECT_DOUBLE_EQ(cpu->Total(), 3.0);
}

// The first line has no parenthesis, the second runs out after field 6, the third is empty, and
// the last has "x" where utime, field 14, belongs.
TEST(ParseStatTest, RejectsTruncatedOrMalformedLines) {
  for (const std::string stat : {"4242 qel_kvor S 1", "4242 (qel_kvor) S 1 2 3", "",
                                 "4242 (qel) S 1 4242 4242 0 -1 4194560 1234 0 0 0 x 50 0"}) {
    EXPECT_FALSE(ParseStat(stat, 100)) << stat;
  }
  // The line itself is complete, so only the tick rate of 0 can cause the refusal.
  EXPECT_FALSE(ParseStat("1 (a) S 1 1 1 0 -1 0 0 0 0 0 1 1 0", 0));
}

TEST(ParseStatusTest, ReadsRssAndItsPeak) {
  const std::string status =
      "Name:\tqel_kvor\nVmPeak:\t  300000 kB\nVmHWM:\t    9100 kB\nVmRSS:\t    8200 kB\nThreads:\t7\n";
  const std::optional<Memory> memory = ParseStatus(status);
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->rss_kb, 8200);
  EXPECT_EQ(memory->peak_rss_kb, 9100);
  // VmRSSx is no VmRSS; a kernel thread has neither.
  EXPECT_FALSE(ParseStatus("VmHWM:\t1 kB\nVmRSSx:\t2 kB\n"));
  EXPECT_FALSE(ParseStatus("Name:\tkthreadd\n"));
}

TEST(ProcTest, ReadsAndAccountsTheRunningProcess) {
  // Burn some CPU so that at least one tick is accounted.
  const std::optional<CpuTime> before = ReadCpuTime(::getpid());
  ASSERT_TRUE(before);
  // volatile keeps the compiler from dropping the loop, whose only purpose is to use CPU time.
  volatile std::uint64_t sum = 0;
  while (true) {
    for (int i = 0; i < 1'000'000; ++i) sum = sum + static_cast<std::uint64_t>(i);
    if (ReadCpuTime(::getpid())->Total() > before->Total()) break;
  }
  const std::optional<Memory> memory = ReadMemory(::getpid());
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->rss_kb, 0);
  EXPECT_GE(memory->peak_rss_kb, memory->rss_kb);
  // No process has the id -1, so there is no such /proc entry to open.
  EXPECT_FALSE(ReadMemory(-1));
  EXPECT_FALSE(ReadCpuTime(-1));
}

}  // namespace
}  // namespace qel::bench
