#include "platform/amqp/proton_value.hpp"

#include <chrono>
#include <optional>
#include <proton/binary.hpp>
#include <proton/codec/encoder.hpp>
#include <proton/scalar.hpp>
#include <proton/symbol.hpp>
#include <proton/timestamp.hpp>
#include <proton/uuid.hpp>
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
          out << start::map();
          for (const auto& [key, element] : v) {
            out << key;
            Encode(out, element);
          }
          out << finish();
        } else {
          out << v;  // bool, the sized integers, float, double, std::string
        }
      },
      value.Data());
}

// The scalar for an application property, or nullopt for a list or a map.
std::optional<proton::scalar> ToScalar(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::optional<proton::scalar> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return proton::scalar();
        } else if constexpr (std::is_same_v<T, Symbol>) {
          return proton::scalar(proton::symbol(v.text));
        } else if constexpr (std::is_same_v<T, Binary>) {
          return proton::scalar(ToBinary(v));
        } else if constexpr (std::is_same_v<T, Uuid>) {
          return proton::scalar(ToUuid(v));
        } else if constexpr (std::is_same_v<T, List> || std::is_same_v<T, Map>) {
          return std::nullopt;
        } else {
          return proton::scalar(v);
        }
      },
      value.Data());
}

proton::timestamp ToTimestamp(std::chrono::system_clock::time_point time) {
  return proton::timestamp(std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

}  // namespace

proton::value ToProtonValue(const Value& value) {
  proton::value result;
  encoder out(result);
  Encode(out, value);
  return result;
}

base::Result<proton::message> ToProtonMessage(const Message& message) {
  proton::message result;
  if (message.properties) {
    const Properties& properties = *message.properties;
    if (properties.subject) result.subject(*properties.subject);
    if (properties.creation_time) result.creation_time(ToTimestamp(*properties.creation_time));
    if (properties.absolute_expiry_time) result.expiry_time(ToTimestamp(*properties.absolute_expiry_time));
  }
  if (message.application_properties) {
    for (const auto& [key, value] : *message.application_properties) {
      std::optional<proton::scalar> scalar = ToScalar(value);
      if (!scalar) return base::Fail(base::Errorf("application property {} is not a simple value", key));
      result.properties().put(key, *scalar);
    }
  }
  if (message.body) result.body(ToProtonValue(*message.body));
  return result;
}

}  // namespace platform::amqp
