/*
 * Pins down the exact texts that wrapping, joining and formatting produce, and which errors Is
 * recognises afterwards. The two sentinels below are shared by the identity tests; the other
 * errors are built inside each test.
 */
#include "platform/base/error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

namespace platform::base {
namespace {

// Each call to Sentinel draws a fresh identity, so these must be created once and shared; a second
// call with the same text would not match.
const Error kNotFound = Error::Sentinel("not found");
const Error kTimedOut = Error::Sentinel("timed out");

TEST(ErrorTest, WrapWritesContextBeforeTheInnerText) {
  const Error inner("connection refused");
  EXPECT_EQ(inner.Wrap("dial broker").Text(), "dial broker: connection refused");
  EXPECT_EQ(Wrap("start", Wrap("dial broker", inner)).Text(), "start: dial broker: connection refused");
  EXPECT_EQ(inner.Text(), "connection refused");  // wrapping leaves the inner error alone
}

TEST(ErrorTest, JoinSeparatesTextsWithLineBreaks) {
  const std::vector<Error> one = {Error("a")};
  EXPECT_EQ(Join(one).Text(), "a");
  const std::vector<Error> three = {Error("a"), Error("b: c"), Error("d")};
  EXPECT_EQ(Join(three).Text(), "a\nb: c\nd");
  // An empty text keeps its place.
  const std::vector<Error> with_empty = {Error(""), Error("b")};
  EXPECT_EQ(Join(with_empty).Text(), "\nb");
}

TEST(ErrorTest, SentinelsAreRecognisedThroughWrapAndJoin) {
  EXPECT_TRUE(kNotFound.Is(kNotFound));
  EXPECT_FALSE(kNotFound.Is(kTimedOut));

  // Context is added from the inside out: the last Wrap supplies the leftmost part of the text.
  const Error wrapped = Wrap("load config", kNotFound.Wrap("open file"));
  EXPECT_EQ(wrapped.Text(), "load config: open file: not found");
  EXPECT_TRUE(wrapped.Is(kNotFound));
  EXPECT_FALSE(wrapped.Is(kTimedOut));

  // The plain error adds no identity, while the other two bring one each, so the joined error
  // matches both sentinels even after a further Wrap.
  const std::vector<Error> errors = {Error("plain"), wrapped, kTimedOut.Wrap("send")};
  const Error joined = Wrap("shutdown", Join(errors));
  EXPECT_TRUE(joined.Is(kNotFound));
  EXPECT_TRUE(joined.Is(kTimedOut));

  const Error detailed = kNotFound.WithDetail("route /x");
  EXPECT_EQ(detailed.Text(), "not found: route /x");
  EXPECT_TRUE(detailed.Is(kNotFound));
}

TEST(ErrorTest, PlainErrorsAreNoSentinels) {
  const Error same_text("not found");
  EXPECT_FALSE(same_text.Is(kNotFound));
  EXPECT_FALSE(kNotFound.Is(same_text));  // a plain error is never matched, not even by itself
  EXPECT_FALSE(same_text.Is(same_text));
  // Joining plain errors yields an empty identity list, in which no sentinel can be found.
  const std::vector<Error> plain = {Error("a"), Error("b")};
  EXPECT_FALSE(Join(plain).Is(kNotFound));
  // Two sentinels with the same text stay apart.
  EXPECT_FALSE(Error::Sentinel("not found").Is(kNotFound));
}

TEST(ErrorTest, FormatsAsItsText) {
  const Error error = Errorf("unsupported url scheme {}", "ftp");
  EXPECT_EQ(error.Text(), "unsupported url scheme ftp");
  EXPECT_EQ(fmt::format("error: {}", error), "error: unsupported url scheme ftp");
  EXPECT_EQ(fmt::format("[{:>6}]", Error("x")), "[     x]");  // format specs apply to the text
}

TEST(ErrorTest, FailMakesTheErrorOfAnyResult) {
  // The declared return type is needed: Fail returns a std::unexpected<Error>, which becomes a
  // Result<int> only through the conversion at the return.
  const auto fails = []() -> Result<int> { return Fail("host cannot be empty"); };
  ASSERT_FALSE(fails().has_value());
  EXPECT_EQ(fails().error().Text(), "host cannot be empty");
}

}  // namespace
}  // namespace platform::base
