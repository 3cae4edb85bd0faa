/*
 * Pins the exact spelling of check names for one part, two parts and an empty list, which must
 * give the prefix alone.
 */
#include "platform/chainmonitoring/tsb/tsb.hpp"

#include <gtest/gtest.h>

namespace platform::chainmonitoring::tsb {
namespace {

TEST(TsbTest, GetNameJoinsPrefixAndNames) {
  EXPECT_EQ(GetName(kPrefixFromRs, {"Diagbox"}), "FromRS_Diagbox");
  EXPECT_EQ(GetName(kPrefixToZant, {"AMQP"}), "ToZANT_AMQP");
  EXPECT_EQ(GetName(kPrefixToZant, {"VX"}), "ToZANT_VX");
  EXPECT_EQ(GetName(kPrefixFromZant, {}), "FromZANT");
  EXPECT_EQ(GetName(kPrefixToRs, {"a", "b"}), "ToRS_a_b");
}

}  // namespace
}  // namespace platform::chainmonitoring::tsb
