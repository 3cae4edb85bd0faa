/*
 * Exercises SendOnBoth with recording outputs and checks four things: which outputs were tried,
 * what was returned, what was logged and what was counted. The fixture supplies a new registry and
 * a log sink that captures lines as JSON. Recording makes an output that succeeds or fails on
 * demand, and Lines and Counted read the results back. The outputs are named "rest" and "amqp",
 * which Lines relies on to find their log lines.
 */
#include "service/outputs/dual_output.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/chainmonitoring/registry.hpp"
#include "testing/capture_sink.hpp"

namespace qel::outputs {
namespace {

namespace base = platform::base;
namespace chainmonitoring = platform::chainmonitoring;
namespace logging = platform::logging;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DualOutputTest : public ::testing::Test {
 protected:
  // Also a fresh start for each case of a table.
  void SetUp() override {
    // A new registry makes the counts start at 0, so a table case does not see those of the case
    // before.
    registry_ = std::make_shared<chainmonitoring::ChainMonitoring>();
    calls_.clear();
    log_ = std::make_shared<logging::CaptureSink>();
    // At trace level both the failure lines and the "took it" lines reach the sink.
    logging::CaptureLogger(log_, logging::Level::kTrace, logging::LineForm::kJson);
  }
  void TearDown() override { logging::ResetLogger(); }

  // An output named `name` that records its attempts and fails with `error` when one is given. Its lines are
  // "<name> failed" at `level` and "<name> took it"; it counts "<name>_ok" and "<name>_nok".
  Output Recording(std::string name, std::optional<base::Error> error,
                   logging::Level level = logging::Level::kError) {
    // Each string sits behind its own pointer, so `stored` and the views handed out stay valid
    // when the vector grows. The Stored calls below do add to it while `stored` is in use.
    names_.push_back(std::make_unique<std::string>(name));
    const std::string& stored = *names_.back();
    // The lambdas capture `stored` by copy and so hold their own string, while the report's views
    // depend on the fixture's.
    return {.present = true,
            .send = [this, stored, error]() -> base::Result<void> {
              calls_.push_back(stored);
              if (error) return base::Fail(*error);
              return {};
            },
            .report = {.failure_level = level,
                       .failure = Stored(stored + " failed"),
                       .taken = [stored] { return stored + " took it"; },
                       .taken_rate = Stored(stored + "_ok"),
                       .failure_rate = Stored(stored + "_nok")}};
  }

  // Keeps `text` alive for the string_views of a report.
  std::string_view Stored(std::string text) {
    names_.push_back(std::make_unique<std::string>(std::move(text)));
    return *names_.back();
  }

  // The outputs' lines as "level: message [error]" (the registry logs lines of its own).
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const std::string& line : log_->Lines()) {
      const nlohmann::json entry = nlohmann::json::parse(line);
      const std::string message = entry["message"];
      // An output with a name other than these two would be missing from the result without any
      // error.
      if (!message.starts_with("rest ") && !message.starts_with("amqp ")) continue;
      std::string text = std::string(entry["level"]) + ": " + message;
      if (entry.contains("error")) text += " [" + std::string(entry["error"]) + "]";
      lines.push_back(std::move(text));
    }
    return lines;
  }

  // Looks the rate up by the same title and subtitle that the code under test uses. A rate nobody
  // has counted yet reads 0.
  std::uint64_t Counted(const char* subtitle) const {
    return registry_->Rate("ToZANT_AMQP", subtitle)->GetValue();
  }

  std::shared_ptr<chainmonitoring::ChainMonitoring> registry_;
  std::shared_ptr<logging::CaptureSink> log_;
  std::vector<std::unique_ptr<std::string>> names_;
  std::vector<std::string> calls_;
};

// Runs all four combinations of success and failure.
TEST_F(DualOutputTest, BothOutputsAreTriedInOrderAndEitherTakingItIsEnough) {
  struct Case {
    const char* what;
    bool first_fails, second_fails, taken;
  };
  const Case cases[] = {
      {"both take it", false, false, true},
      {"only the first", false, true, true},
      {"only the second", true, false, true},
      {"neither", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Called by hand for each case, on top of the call the framework makes before the test.
    SetUp();
    const auto error = [](bool fails, const char* text) {
      return fails ? std::optional<base::Error>(base::Error(text)) : std::nullopt;
    };
    // The first output fails at warning and the second at the default error level, which shows
    // that each report's own level is used.
    EXPECT_EQ(SendOnBoth(*registry_,
                         Recording("rest", error(c.first_fails, "queue closed"), logging::Level::kWarning),
                         Recording("amqp", error(c.second_fails, "link detached"))),
              c.taken);
    // Expected in every case, so the second output is tried even when the first took the document.
    EXPECT_THAT(calls_, ElementsAre("rest", "amqp"));
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           c.first_fails ? "warning: rest failed [queue closed]" : "trace: rest took it",
                           c.second_fails ? "error: amqp failed [link detached]" : "trace: amqp took it"}));
    // The sums follow the outcomes: "both take it" gives 2 ok and 0 nok, "only the first" gives 1
    // and 1.
    EXPECT_EQ(Counted("rest_ok") + Counted("amqp_ok"),
              (c.first_fails ? 0u : 1u) + (c.second_fails ? 0u : 1u));
    EXPECT_EQ(Counted("rest_nok") + Counted("amqp_nok"),
              (c.first_fails ? 1u : 0u) + (c.second_fails ? 1u : 0u));
  }
}

TEST_F(DualOutputTest, AbsentOutputsAreSkipped) {
  // The output could send successfully, so a wrong attempt would show up in the recorded calls.
  Output absent = Recording("rest", std::nullopt);
  absent.present = false;
  // A default Output is absent and has an empty `send`, which would throw if it were called.
  EXPECT_FALSE(SendOnBoth(*registry_, absent, Output{}));
  EXPECT_TRUE(SendOnBoth(*registry_, absent, Recording("amqp", std::nullopt)));
  EXPECT_THAT(calls_, ElementsAre("amqp"));
  EXPECT_THAT(Lines(), ElementsAre("trace: amqp took it"));
}

TEST_F(DualOutputTest, ReportsWithoutLinesOrRatesLogOnlyFailures) {
  Output quiet = Recording("amqp", base::Error("no sender"));
  // A null function means no taken line, and empty names mean no counting, but the failure text
  // stays set.
  quiet.report.taken = nullptr;
  quiet.report.taken_rate = {};
  quiet.report.failure_rate = {};
  EXPECT_FALSE(SendOnBoth(*registry_, quiet, Output{}));
  // The same quiet output now succeeds. It has to leave no line, so the one expected below comes
  // from the failed attempt before.
  quiet.send = [] { return base::Result<void>(); };
  EXPECT_TRUE(SendOnBoth(*registry_, quiet, Output{}));
  EXPECT_THAT(Lines(), ElementsAre("error: amqp failed [no sender]"));
  EXPECT_EQ(Counted("amqp_ok") + Counted("amqp_nok"), 0u);
}

// The taken line of a large document is made only when trace lines are written.
TEST_F(DualOutputTest, TheTakenLineIsMadeOnlyWhenTraceLinesAreWritten) {
  // Replaces the trace-level logger from SetUp with one that starts at debug, keeping the same
  // sink.
  logging::CaptureLogger(log_, logging::Level::kDebug, logging::LineForm::kJson);
  int made = 0;
  Output output = Recording("amqp", std::nullopt);
  output.report.taken = [&made] {
    ++made;
    return std::string("amqp took it");
  };
  EXPECT_TRUE(SendOnBoth(*registry_, output, Output{}));
  // The function was never called, yet the count below is 1: counting does not depend on the log
  // level.
  EXPECT_EQ(made, 0);
  EXPECT_THAT(Lines(), IsEmpty());
  EXPECT_EQ(Counted("amqp_ok"), 1u);
}

// The second output can both send and be handed on, so each pass shows which of the two was
// chosen.
TEST_F(DualOutputTest, TheSecondOutputIsHandedOnOnlyWhenTheFirstTookIt) {
  for (const bool first_fails : {false, true}) {
    SCOPED_TRACE(first_fails);
    SetUp();
    int handed_on = 0;
    Output second = Recording("amqp", std::nullopt);
    second.hand_on = [&handed_on] { ++handed_on; };
    const bool taken = SendOnBoth(
        *registry_, Recording("rest", first_fails ? std::optional(base::Error("x")) : std::nullopt), second);
    // True in both passes: either "rest" took the document, or "amqp" did after "rest" failed.
    EXPECT_TRUE(taken);
    if (first_fails) {
      // The second output's attempt decides whether the number is used: it is made at once.
      EXPECT_EQ(handed_on, 0);
      EXPECT_THAT(calls_, ElementsAre("rest", "amqp"));
      EXPECT_EQ(Counted("amqp_ok"), 1u);
    } else {
      // Handed on, neither logged nor counted here.
      EXPECT_EQ(handed_on, 1);
      EXPECT_THAT(calls_, ElementsAre("rest"));
      EXPECT_THAT(Lines(), ElementsAre("trace: rest took it"));
      EXPECT_EQ(Counted("amqp_ok") + Counted("amqp_nok"), 0u);
    }
  }
}

}  // namespace
}  // namespace qel::outputs
