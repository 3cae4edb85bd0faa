/*
 * Checks that a Value holds the alternative of the C++ type it was built from, and that Set and
 * Find work on a Map by key while its order stays.
 */
#include "platform/amqp/value/value.hpp"

#include <gtest/gtest.h>

namespace platform::amqp {
namespace {

TEST(ValueTest, KindFollowsTheCppType) {
  EXPECT_TRUE(Value().IsNull());
  EXPECT_TRUE(Value(std::uint16_t{7}).Is<std::uint16_t>());
  EXPECT_TRUE(Value(std::int64_t{-1}).Is<std::int64_t>());
  // A literal decays to const char*, which the constructor template excludes, so the const char*
  // constructor makes the string.
  EXPECT_TRUE(Value("text").Is<std::string>());
  EXPECT_TRUE(Value(Symbol{"topic"}).Is<Symbol>());
  EXPECT_EQ(*Value(1.5f).Get<float>(), 1.5f);
}

TEST(ValueTest, NestedMapsKeepInsertionOrderAndReplaceInPlace) {
  Map map;
  Set(map, "b", std::int32_t{1});
  Set(map, "a", List{Value("x"), Value()});
  // Replaces 1 by 2 at index 0, so the size stays 2.
  Set(map, "b", std::int32_t{2});
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].first, "b");
  EXPECT_EQ(*map[0].second.Get<std::int32_t>(), 2);
  const Value* a = Find(map, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Get<List>()->size(), 2u);
  EXPECT_EQ(Find(map, "c"), nullptr);
  EXPECT_EQ(Value(map), Value(map));
}

}  // namespace
}  // namespace platform::amqp
