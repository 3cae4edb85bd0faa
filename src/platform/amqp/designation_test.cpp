#include "platform/amqp/designation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/amqp/container_id.hpp"

namespace platform::amqp {
namespace {

TEST(DesignationTest, ReadsPlainDecimalNumbersAndClampsAtTheTop) {
  const struct {
    std::string text;
    std::uint16_t designation;
  } cases[] = {
      {"1234", 1234},   {"0", 0},         {"0042", 42},
      {"65535", 65535}, {"65536", 65535}, {"99999999999999999999999", 65535},
      {"", 0},          {"+5", 0},        {"-1", 0},
      {" 5", 0},        {"5 ", 0},        {"12a", 0},
      {"0x10", 0},      {"1_000", 0},     {"\xd9\xa1", 0},  // an Arabic-Indic one
  };
  for (const auto& c : cases) EXPECT_EQ(Designation(c.text), c.designation) << '"' << c.text << '"';
}

TEST(ContainerIdTest, FortyAlphanumericCharactersNewEachTime) {
  const std::string id = NewContainerId();
  EXPECT_EQ(id.size(), 40u);
  for (const char c : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
  EXPECT_NE(NewContainerId(), id);
}

}  // namespace
}  // namespace platform::amqp
