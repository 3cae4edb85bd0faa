#include "platform/chainmonitoring/tsb/tsb.hpp"

#include <gtest/gtest.h>

namespace platform::chainmonitoring::tsb {
namespace {

TEST(TsbTest, GetNameJoinsPrefixAndNames) {
  EXPECT_EQ(GetName(PrefixFromRS, {"Diagbox"}), "FromRS_Diagbox");
  EXPECT_EQ(GetName(PrefixToZant, {"AMQP"}), "ToZANT_AMQP");
  EXPECT_EQ(GetName(PrefixToZant, {"VX"}), "ToZANT_VX");
  EXPECT_EQ(GetName(PrefixFromZant, {}), "FromZANT");
  EXPECT_EQ(GetName(PrefixToRS, {"a", "b"}), "ToRS_a_b");
}

}  // namespace
}  // namespace platform::chainmonitoring::tsb
