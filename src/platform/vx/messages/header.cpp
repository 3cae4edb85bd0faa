/*
 * Gathers header fields through chained setters and returns a checked copy with a creation time.
 */
#include "platform/vx/messages/header.hpp"

#include <utility>

namespace platform::vx::messages {

HeaderBuilder& HeaderBuilder::WithMessageType(MessageType type) {
  header_.message_type = type;
  return *this;
}

HeaderBuilder& HeaderBuilder::WithDesignation(std::string designation) {
  header_.rolling_stock_number = std::move(designation);
  return *this;
}

HeaderBuilder& HeaderBuilder::WithCreationTime(base::Time time) {
  header_.message_creation = time;
  return *this;
}

HeaderBuilder& HeaderBuilder::WithSequenceNumber(std::int64_t sequence_number) {
  header_.sequence_number = sequence_number;
  return *this;
}

base::Result<Header> HeaderBuilder::Build() const {
  if (header_.message_type == kTypeUnknown) return base::Fail("missing required field \"MessageType\"");
  if (header_.rolling_stock_number.empty()) return base::Fail("missing required field \"Designation\"");
  Header header = header_;
  // Only the copy receives the clock's time, so header_ stays unset and each further Build reads
  // the clock anew. The sequence number is not advanced: two Builds without a new number give the
  // same one.
  if (header.message_creation.IsZero()) header.message_creation = now_();
  return header;
}

}  // namespace platform::vx::messages
