/*
 * Checks the translation of values and messages into Proton's form by reading the results back
 * with Proton. The first two tests look at single values, by their type id and by decoding them
 * step by step. The other two go through EncodeMessage, once for a message it must refuse and once
 * for a full round trip through proton::message.
 */
#include "platform/amqp/proton_value.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <proton/codec/decoder.hpp>
#include <proton/message.hpp>
#include <proton/message_id.hpp>
#include <proton/scalar.hpp>
#include <proton/types_fwd.hpp>
#include <string>
#include <vector>

namespace platform::amqp {
namespace {

// The number 1 appears in all eight integer widths and 1.5 in both floating-point ones, so a
// conversion that widened or narrowed a value would show up as a different type id.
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
  // The failing row is named by its expected type, since all rows share this one assertion.
  for (const auto& c : cases) EXPECT_EQ(ToProtonValue(c.value).type(), c.type) << c.type;
}

TEST(ProtonValueTest, MapsKeepTheirKeyOrderInsideLists) {
  // The keys are deliberately not in alphabetical order: a sorting container on the way would put
  // "a" first.
  const Map map = {{"z", std::int32_t{1}}, {"a", List{Value("x")}}};
  proton::value value = ToProtonValue(List{Value(map)});
  proton::codec::decoder decoder(value);
  proton::codec::start list;
  proton::codec::start inner;
  std::string first;
  std::int32_t one = 0;
  std::string second;
  // Each start consumes the opening of a container, so the reads after it see the map's entries as
  // key, value, key. Reading stops at the second key, before its list.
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
  // The first entry passes the check, so the error has to name the second. The list is refused for
  // its kind, even though it is empty.
  message.application_properties = Map{{"sequence", std::int64_t{1}}, {"nested", List{}}};
  base::Result<std::string> encoded = EncodeMessage(message);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().Text(), "application property nested is not a simple value");
}

// The bare message starts with its properties section (no header), and Proton's own decoder reads every
// part back; the wire test against an independent peer checks the sections' types.
TEST(ProtonValueTest, EncodesTheBareMessageWithoutAHeader) {
  using std::chrono::milliseconds;
  Message message;
  // The latest field set is creation time at position 9, so the list has ten entries: subject at
  // 3, expiry at 8, creation at 9 and null elsewhere. The different times 5 and 7 would reveal
  // swapped positions.
  message.properties = Properties{.subject = "pubsub/a",
                                  .creation_time = Timestamp(milliseconds(5)),
                                  .absolute_expiry_time = Timestamp(milliseconds(7))};
  message.application_properties = Map{{"x-generated-by", "qel_kvor"}, {"sequence", std::int64_t{3}}};
  message.body = List{Value("only")};
  base::Result<std::string> encoded = EncodeMessage(message);
  ASSERT_TRUE(encoded) << encoded.error().Text();
  // A described value (0x00) whose descriptor is the small ulong (0x53) 0x73: the properties section.
  EXPECT_EQ(encoded->substr(0, 3), std::string("\x00\x53\x73", 3));

  proton::message decoded;
  decoded.decode(std::vector<char>(encoded->begin(), encoded->end()));
  EXPECT_EQ(decoded.subject(), "pubsub/a");
  EXPECT_EQ(decoded.creation_time().milliseconds(), 5);
  EXPECT_EQ(decoded.expiry_time().milliseconds(), 7);
  EXPECT_EQ(decoded.properties().get("x-generated-by"), proton::scalar("qel_kvor"));
  EXPECT_EQ(decoded.properties().get("sequence"), proton::scalar(std::int64_t{3}));
  EXPECT_EQ(decoded.body().type(), proton::LIST);
  // The address and the message id lie before the subject in the list, so they are written as
  // nulls and must read back as unset.
  EXPECT_TRUE(decoded.to().empty());
  EXPECT_TRUE(decoded.id().empty());

  // Timestamps keep every 64-bit millisecond count.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  message.properties->creation_time = Timestamp(milliseconds(kMin));
  message.properties->absolute_expiry_time = Timestamp(milliseconds(kMax));
  encoded = EncodeMessage(message);
  ASSERT_TRUE(encoded);
  decoded.decode(std::vector<char>(encoded->begin(), encoded->end()));
  EXPECT_EQ(decoded.creation_time().milliseconds(), kMin);
  EXPECT_EQ(decoded.expiry_time().milliseconds(), kMax);
}

}  // namespace
}  // namespace platform::amqp
