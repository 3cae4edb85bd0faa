#include "platform/amqp/connection_status.hpp"

#include <algorithm>
#include <array>

namespace platform::amqp {

std::string_view StateName(ConnectionStatus::State state) {
  switch (state) {
    case ConnectionStatus::State::kDown:
      return "down";
    case ConnectionStatus::State::kDialling:
      return "dialling";
    case ConnectionStatus::State::kConnected:
      return "connected";
    case ConnectionStatus::State::kRefused:
      return "refused";
  }
  return "down";
}

bool IsRefusal(const base::Error& error) {
  // The conditions a broker answers a login or an attach with when it will not take them: Proton reports a
  // failed SASL outcome as "amqp:unauthorized-access", and RabbitMQ an unknown target as
  // "amqp:invalid-field" or "amqp:not-found".
  static constexpr std::array<std::string_view, 5> kRefusals = {"amqp:unauthorized-access", "amqp:not-found",
                                                                "amqp:invalid-field", "amqp:not-allowed",
                                                                "amqp:precondition-failed"};
  const std::string& text = error.Text();
  return std::ranges::any_of(
      kRefusals, [&](std::string_view condition) { return text.find(condition) != std::string::npos; });
}

}  // namespace platform::amqp
