// AddressTemplate: the form of the target addresses ashore (`amqp.address_template`), with a placeholder
// for the train's rolling-stock number and one for the kind of message ("events", "measurements",
// "counters"), so that the service can send to brokers that name their targets their own way:
//
//   pubsub/zant/toshore/{rolling_stock_number}/qel/{kind}/v1     the default
//   /exchange/zant/{rolling_stock_number}.qel.{kind}             RabbitMQ, a topic exchange and routing key
//   /queue/qel.{kind}                                           invalid: the train is not named
//
// Literal text may not hold "{" or "}" otherwise. A plain value, read-only once parsed; callable from any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace platform::amqp {

inline constexpr std::string_view kDefaultAddressTemplate =
    "pubsub/zant/toshore/{rolling_stock_number}/qel/{kind}/v1";

class AddressTemplate {
 public:
  // The default template.
  AddressTemplate();

  // Errors, as "invalid address_template \"<text>\": <why>": an unknown placeholder, a "{" or "}" that
  // opens or closes none, a placeholder missing.
  static base::Result<AddressTemplate> Parse(std::string_view text);

  // The address for the train `rolling_stock_number` and the kind of message `kind`.
  std::string For(std::string_view rolling_stock_number, std::string_view kind) const;

  const std::string& Text() const { return text_; }

 private:
  struct Empty {};
  explicit AddressTemplate(Empty /*unused*/) {}

  enum class Part { kLiteral, kRollingStockNumber, kKind };
  struct Piece {
    Part part;
    std::string literal;
  };

  std::string text_;
  std::vector<Piece> pieces_;
};

}  // namespace platform::amqp
