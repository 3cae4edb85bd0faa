/*
 * Runs short shell scripts as real child processes and checks what ChildProcess reports about
 * their environment, output, end and deadlines. Scripts that must outlive a check sleep for 30
 * seconds and are ended by Stop or the destructor. Where a signal or its handling matters, the
 * test first waits for the script to print "ready".
 */
#include "testing/process.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace qel::testing {
namespace {

class ChildProcessTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> Shell(const std::string& script,
                                      const std::map<std::string, std::string>& env = {},
                                      const std::vector<std::string>& unset = {}) {
    // Children of one test share stdout.txt and stderr.txt, which each spawn truncates, so a later
    // child wipes what an earlier one wrote.
    return std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", script}, env, unset,
                                          dir_.Path());
  }

  TempDir dir_;
};

TEST_F(ChildProcessTest, RunsInTheChangedEnvironmentWithItsOutputsInFiles) {
  ScopedEnv scoped;
  // Must come before the spawn, since ChildProcess copies this process's environment while it is
  // constructed.
  scoped.Set("QEL_CHILD_KEPT", "kept").Set("QEL_CHILD_REMOVED", "present").Set("QEL_CHILD_CHANGED", "old");
  // The form ${NAME-none} gives "none" only for an unset variable, not for an empty one, so it
  // proves the removal.
  auto child = Shell(
      "echo \"$QEL_CHILD_KEPT|${QEL_CHILD_REMOVED-none}|$QEL_CHILD_CHANGED|$QEL_CHILD_ADDED\"; echo oops "
      ">&2; "
      "exit 3",
      {{"QEL_CHILD_CHANGED", "new"}, {"QEL_CHILD_ADDED", "added"}}, {"QEL_CHILD_REMOVED"});
  ASSERT_TRUE(child->Started());
  EXPECT_GT(child->Pid(), 0);

  const std::optional<ChildProcess::Ended> ended = child->Wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->ExitedWith(3));
  EXPECT_FALSE(ended->ExitedWith(0));
  EXPECT_GE(ended->at, child->SpawnedAt());
  // The end is kept: later calls report the same, without waiting.
  const std::optional<ChildProcess::Ended> again = child->Wait(ChildProcess::Clock::duration::zero());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at, ended->at);
  EXPECT_EQ(child->ExitCode(), 3);
  EXPECT_EQ(child->Stdout(), "kept|none|new|added\n");
  EXPECT_EQ(child->Stderr(), "oops\n");
}

TEST_F(ChildProcessTest, WaitForStdoutFindsTextWrittenBeforeOrAtTheEnd) {
  struct Case {
    const char* script;
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {"echo ready; exec sleep 30", "ready", true},  // still running
      {"echo last words", "last words", true},       // written just before the end
      {"echo something else", "ready", false},       // ended without it: false long before the deadline
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // The child dies at the end of each round, so the sleeping one is killed before the next case
    // reuses its output file.
    auto child = Shell(c.script);
    EXPECT_EQ(child->WaitForStdout(c.text), c.found);
  }
}

TEST_F(ChildProcessTest, StopEndsTheChildWithSigtermEvenWhenTheParentBlocksIt) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t previous;
  // A child inherits the blocked signals of the thread that spawns it. Had the constructor not
  // cleared the mask, SIGTERM would stay pending and Stop would fall back to SIGKILL.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
  // With exec, sleep takes over the shell's process id, so the signal reaches it and no orphan is
  // left.
  auto child = Shell("echo ready; exec sleep 30");
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);
  ASSERT_TRUE(child->WaitForStdout("ready"));

  const std::optional<ChildProcess::Ended> ended = child->Stop();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFSIGNALED(ended->status));
  EXPECT_EQ(WTERMSIG(ended->status), SIGTERM);
  EXPECT_EQ(child->ExitCode(), -1);
}

TEST_F(ChildProcessTest, StopKillsAChildThatIgnoresSigterm) {
  // An ignored signal stays ignored across exec, so sleep ignores SIGTERM too. "ready" comes after
  // the trap, so Stop cannot signal too early.
  auto child = Shell("trap '' TERM; echo ready; exec sleep 30");
  ASSERT_TRUE(child->WaitForStdout("ready"));

  EXPECT_EQ(child->Stop(std::chrono::milliseconds(50)), std::nullopt);
  // Killed and reaped: the end is known without waiting.
  const std::optional<ChildProcess::Ended> ended = child->Wait(ChildProcess::Clock::duration::zero());
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFSIGNALED(ended->status));
  EXPECT_EQ(WTERMSIG(ended->status), SIGKILL);
}

TEST_F(ChildProcessTest, DeadlinesPassWhileTheChildRunsAndTheDestructorKillsAndReapsIt) {
  auto child = Shell("exec sleep 30");
  ASSERT_TRUE(child->Started());
  const pid_t pid = child->Pid();

  // A zero timeout still checks the child once before giving up.
  EXPECT_EQ(child->Wait(ChildProcess::Clock::duration::zero()), std::nullopt);
  EXPECT_EQ(child->Wait(std::chrono::milliseconds(20)), std::nullopt);
  EXPECT_EQ(child->ExitCode(std::chrono::milliseconds(0)), -1);
  EXPECT_FALSE(child->WaitForStdout("never", std::chrono::milliseconds(20)));

  child.reset();
  // Reaped, not a zombie: the process id names no process any more.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(ChildProcessTest, AProgramThatCannotBeStartedIsNeverWaitedFor) {
  // The argument list is not empty, so the spawn is really attempted and fails on the missing
  // path.
  ChildProcess child({(dir_.Path() / "missing").string()}, {}, {}, dir_.Path());
  EXPECT_FALSE(child.Started());
  EXPECT_EQ(child.Pid(), -1);
  // No deadline is needed to learn that nothing runs (and no other child of this process is reaped).
  EXPECT_EQ(child.Wait(), std::nullopt);
  EXPECT_EQ(child.ExitCode(), -1);
  EXPECT_FALSE(child.WaitForStdout("anything"));
  EXPECT_EQ(child.Stdout(), "");
}

}  // namespace
}  // namespace qel::testing
