#include "platform/amqp/proton_value.hpp"

#include <gtest/gtest.h>

#include <proton/codec/decoder.hpp>
#include <proton/types_fwd.hpp>
#include <string>

namespace platform::amqp {
namespace {

TEST(ProtonValueTest, EachKindKeepsItsAmqpType) {
  const struct {
    Value value;
    proton::type_id type;
  } cases[] = {
      {Value(), proton::NULL_TYPE},
      {true, proton::BOOLEAN},
      {std::uint8_t{1}, proton::UBYTE},
      {std::uint16_t{1}, proton::USHORT},
      {std::uint32_t{1}, proton::UINT},
      {std::uint64_t{1}, proton::ULONG},
      {std::int8_t{1}, proton::BYTE},
      {std::int16_t{1}, proton::SHORT},
      {std::int32_t{1}, proton::INT},
      {std::int64_t{1}, proton::LONG},
      {1.5f, proton::FLOAT},
      {1.5, proton::DOUBLE},
      {"text", proton::STRING},
      {Symbol{"topic"}, proton::SYMBOL},
      {Binary{"\x01\x02"}, proton::BINARY},
      {Uuid{}, proton::UUID},
      {List{Value(std::int32_t{1}), Value(std::int32_t{2})}, proton::LIST},  // not an array
      {Map{{"k", "v"}}, proton::MAP},
  };
  for (const auto& c : cases) EXPECT_EQ(ToProtonValue(c.value).type(), c.type) << c.type;
}

TEST(ProtonValueTest, MapsKeepTheirKeyOrderInsideLists) {
  const Map map = {{"z", std::int32_t{1}}, {"a", List{Value("x")}}};
  proton::value value = ToProtonValue(List{Value(map)});
  proton::codec::decoder decoder(value);
  proton::codec::start list;
  proton::codec::start inner;
  std::string first;
  std::int32_t one = 0;
  std::string second;
  decoder >> list >> inner >> first >> one >> second;
  EXPECT_EQ(list.type, proton::LIST);
  EXPECT_EQ(list.size, 1u);
  EXPECT_EQ(inner.type, proton::MAP);
  EXPECT_EQ(first, "z");
  EXPECT_EQ(one, 1);
  EXPECT_EQ(second, "a");
}

TEST(ProtonValueTest, ApplicationPropertiesMustBeSimpleValues) {
  Message message;
  message.application_properties = Map{{"sequence", std::int64_t{1}}, {"nested", List{}}};
  base::Result<proton::message> converted = ToProtonMessage(message);
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().Text(), "application property nested is not a simple value");
}

}  // namespace
}  // namespace platform::amqp
