#include "platform/amqp/proton_value.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <proton/binary.hpp>
#include <proton/codec/encoder.hpp>
#include <proton/symbol.hpp>
#include <proton/timestamp.hpp>
#include <proton/uuid.hpp>
#include <proton/value.hpp>
#include <type_traits>

namespace platform::amqp {
namespace {

using proton::codec::encoder;
using proton::codec::finish;
using proton::codec::start;

proton::binary ToBinary(const Binary& binary) { return proton::binary(binary.bytes); }

proton::uuid ToUuid(const Uuid& uuid) {
  return proton::uuid::copy(reinterpret_cast<const char*>(uuid.bytes.data()));
}

void Encode(encoder& out, const Value& value);

// Writes `map` as an AMQP map with string keys, in the order of its entries.
void EncodeMap(encoder& out, const Map& map) {
  out << start::map();
  for (const auto& [key, element] : map) {
    out << key;
    Encode(out, element);
  }
  out << finish();
}

// Writes `value` into `out`. Lists and maps are written element by element, so that a list stays an AMQP
// list (a std::vector of plain values would become an AMQP array) and map keys keep their order.
void Encode(encoder& out, const Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out << proton::null();
        } else if constexpr (std::is_same_v<T, Symbol>) {
          out << proton::symbol(v.text);
        } else if constexpr (std::is_same_v<T, Binary>) {
          out << ToBinary(v);
        } else if constexpr (std::is_same_v<T, Uuid>) {
          out << ToUuid(v);
        } else if constexpr (std::is_same_v<T, List>) {
          out << start::list();
          for (const Value& element : v) Encode(out, element);
          out << finish();
        } else if constexpr (std::is_same_v<T, Map>) {
          EncodeMap(out, v);
        } else {
          out << v;  // bool, the sized integers, float, double, std::string
        }
      },
      value.Data());
}

// The descriptor codes of the bare message's sections.
constexpr std::uint64_t kPropertiesDescriptor = 0x73;
constexpr std::uint64_t kApplicationPropertiesDescriptor = 0x74;
constexpr std::uint64_t kAmqpValueDescriptor = 0x77;

// The positions of the properties' fields the service sets (message-id is 0).
constexpr std::size_t kSubjectField = 3;
constexpr std::size_t kAbsoluteExpiryTimeField = 8;
constexpr std::size_t kCreationTimeField = 9;

proton::timestamp ToTimestamp(Timestamp time) { return proton::timestamp(time.time_since_epoch().count()); }

bool IsSimple(const Value& value) { return !value.Is<List>() && !value.Is<Map>(); }

// The bytes of one section: `descriptor` describing what `write_value` writes.
template <class WriteValue>
std::string EncodeSection(std::uint64_t descriptor, WriteValue write_value) {
  proton::value section;
  encoder out(section);
  out << start::described() << descriptor;
  write_value(out);
  out << finish();
  return out.encode();
}

// The properties as a list that ends with its last set field; the fields before it are null.
void EncodeProperties(encoder& out, const Properties& properties) {
  std::size_t fields = 0;
  if (properties.subject) fields = kSubjectField + 1;
  if (properties.absolute_expiry_time) fields = kAbsoluteExpiryTimeField + 1;
  if (properties.creation_time) fields = kCreationTimeField + 1;
  out << start::list();
  for (std::size_t field = 0; field < fields; ++field) {
    if (field == kSubjectField && properties.subject) {
      out << *properties.subject;
    } else if (field == kAbsoluteExpiryTimeField && properties.absolute_expiry_time) {
      out << ToTimestamp(*properties.absolute_expiry_time);
    } else if (field == kCreationTimeField && properties.creation_time) {
      out << ToTimestamp(*properties.creation_time);
    } else {
      out << proton::null();
    }
  }
  out << finish();
}

}  // namespace

proton::value ToProtonValue(const Value& value) {
  proton::value result;
  encoder out(result);
  Encode(out, value);
  return result;
}

base::Result<std::string> EncodeMessage(const Message& message) {
  std::string bytes;
  if (message.properties) {
    bytes += EncodeSection(kPropertiesDescriptor,
                           [&](encoder& out) { EncodeProperties(out, *message.properties); });
  }
  if (message.application_properties) {
    for (const auto& [key, value] : *message.application_properties) {
      if (!IsSimple(value)) {
        return base::Fail(base::Errorf("application property {} is not a simple value", key));
      }
    }
    bytes += EncodeSection(kApplicationPropertiesDescriptor,
                           [&](encoder& out) { EncodeMap(out, *message.application_properties); });
  }
  if (message.body) {
    bytes += EncodeSection(kAmqpValueDescriptor, [&](encoder& out) { Encode(out, *message.body); });
  }
  return bytes;
}

}  // namespace platform::amqp
