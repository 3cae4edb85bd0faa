#include "platform/vx/messages/header.hpp"

#include <utility>

namespace platform::vx::messages {

HeaderBuilder& HeaderBuilder::WithMessageType(MessageType type) {
  header_.MessageType = type;
  return *this;
}

HeaderBuilder& HeaderBuilder::WithDesignation(std::string designation) {
  header_.RollingStockNumber = std::move(designation);
  return *this;
}

HeaderBuilder& HeaderBuilder::WithCreationTime(base::Time time) {
  header_.MessageCreation = time;
  return *this;
}

HeaderBuilder& HeaderBuilder::WithSequenceNumber(std::int64_t sequence_number) {
  header_.SequenceNumber = sequence_number;
  return *this;
}

base::Result<Header> HeaderBuilder::Build() const {
  if (header_.MessageType == TypeUnknown) return base::Fail("missing required field \"MessageType\"");
  if (header_.RollingStockNumber.empty()) return base::Fail("missing required field \"Designation\"");
  Header header = header_;
  if (header.MessageCreation.IsZero()) header.MessageCreation = now_();
  return header;
}

}  // namespace platform::vx::messages
