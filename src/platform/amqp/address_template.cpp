/*
 * Cuts a template once into an ordered list of literal and placeholder pieces, so that building an
 * address is a single pass of appends. Parse does all the checking and stops at the first fault,
 * which leaves For nothing to reject.
 */
#include "platform/amqp/address_template.hpp"

#include <utility>

namespace platform::amqp {

// The result is dereferenced unchecked, so kDefaultAddressTemplate must stay a text that Parse
// accepts.
AddressTemplate::AddressTemplate() : AddressTemplate(*Parse(kDefaultAddressTemplate)) {}

base::Result<AddressTemplate> AddressTemplate::Parse(std::string_view text) {
  const auto invalid = [text](std::string_view why) {
    return base::Fail(base::Errorf("invalid address_template \"{}\": {}", text, why));
  };
  // The Empty tag picks the private constructor; the default one calls Parse and would recurse
  // without end.
  AddressTemplate parsed{Empty{}};
  parsed.text_ = std::string(text);
  bool rolling_stock_number = false;
  bool kind = false;
  std::string literal;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '}') return invalid("\"}\" closes no placeholder");
    if (text[at] != '{') {
      literal += text[at++];
      continue;
    }
    // The name runs to the first "}", so a "{" inside it becomes part of an unknown name.
    const std::size_t end = text.find('}', at);
    if (end == std::string_view::npos) return invalid("\"{\" opens a placeholder that is not closed");
    const std::string_view name = text.substr(at + 1, end - at - 1);
    Part part;
    if (name == "rolling_stock_number") {
      part = Part::kRollingStockNumber;
      rolling_stock_number = true;
    } else if (name == "kind") {
      part = Part::kKind;
      kind = true;
    } else {
      return invalid(base::Errorf("unknown placeholder {{{}}}", name).Text());
    }
    // Literal text goes in before its placeholder, and the exchange empties it for the next run:
    // "q/{kind}" gives "q/", then kind.
    if (!literal.empty()) parsed.pieces_.push_back({Part::kLiteral, std::exchange(literal, {})});
    parsed.pieces_.push_back({part, {}});
    at = end + 1;
  }
  if (!literal.empty()) parsed.pieces_.push_back({Part::kLiteral, std::move(literal)});
  // Repeated placeholders are fine; only absence fails.
  if (!rolling_stock_number) return invalid("no {rolling_stock_number}");
  if (!kind) return invalid("no {kind}");
  return parsed;
}

std::string AddressTemplate::For(std::string_view rolling_stock_number, std::string_view kind) const {
  std::string address;
  for (const Piece& piece : pieces_) {
    switch (piece.part) {
      case Part::kLiteral:
        address += piece.literal;
        break;
      case Part::kRollingStockNumber:
        address += rolling_stock_number;
        break;
      case Part::kKind:
        address += kind;
        break;
    }
  }
  return address;
}

}  // namespace platform::amqp
