/*
 * Checks the getters and the cache behind them through the environment. The cache has no reset and
 * outlives ScopedEnv, so a test's expectations hold only if its variables have not yet been cached
 * in the same process.
 */
#include "platform/rollingstock/rollingstock.hpp"

#include <gtest/gtest.h>

#include "testing/scoped_env.hpp"

namespace platform::rollingstock {
namespace {

using qel::testing::ScopedEnv;

TEST(RollingStockTest, TypesAreUpperCasedAndNumbersKept) {
  ScopedEnv env;
  env.Set("ZANT_RSU_NR", "ab12").Set("ZANT_RSU_TSB_TYPE", "kvor").Set("ZANT_RSU_TSB_SUBTYPE", "kvor5a");
  EXPECT_EQ(GetRollingStockNumber(), "ab12");
  EXPECT_EQ(GetRollingStockTrainType(), "KVOR");
  EXPECT_EQ(GetRollingStockTrainSubType(), "KVOR5A");
}

TEST(RollingStockTest, FirstValueSeenIsKept) {
  ScopedEnv env;
  env.Set("ZANT_RSU_NR", "1234");
  EXPECT_EQ(GetRollingStockNumber(), "1234");
  env.Set("ZANT_RSU_NR", "9999");
  EXPECT_EQ(GetRollingStockNumber(), "1234");
  env.Unset("ZANT_RSU_NR");
  EXPECT_EQ(GetRollingStockNumber(), "1234");
}

TEST(RollingStockTest, MissingSubtypeIsEmptyAndLookedUpAgain) {
  ScopedEnv env;
  // A miss stores nothing, which is why the value set below is still picked up.
  env.Unset("ZANT_RSU_TSB_SUBTYPE");
  EXPECT_EQ(GetRollingStockTrainSubType(), "");
  env.Set("ZANT_RSU_TSB_SUBTYPE", "x");
  EXPECT_EQ(GetRollingStockTrainSubType(), "X");
}

TEST(RollingStockTest, EmptyTypeCountsAsPresent) {
  ScopedEnv env;
  // getenv returns a pointer to an empty string here, not null, so the fatal branch is not taken.
  env.Set("ZANT_RSU_TSB_TYPE", "");
  EXPECT_EQ(GetRollingStockTrainType(), "");
}

TEST(RollingStockDeathTest, MissingRequiredVariablesAreFatal) {
  ScopedEnv env;
  env.Unset("ZANT_RSU_NR").Unset("ZANT_RSU_TSB_TYPE");
  // EXPECT_EXIT runs the call in a child process and matches the pattern against its standard
  // error.
  EXPECT_EXIT(GetRollingStockNumber(), ::testing::ExitedWithCode(1),
              "level=fatal msg=\"No ZANT_RSU_NR defined\"");
  EXPECT_EXIT(GetRollingStockTrainType(), ::testing::ExitedWithCode(1),
              "level=fatal msg=\"No ZANT_RSU_TSB_TYPE defined\"");
}

}  // namespace
}  // namespace platform::rollingstock
