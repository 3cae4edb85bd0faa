// Header: the first member of every gateway document (which document, which train, when, which number),
// and its builder.
//
// Plain values owned by the caller; not thread-safe, copy them freely.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/error.hpp"
#include "platform/base/time.hpp"
#include "platform/vx/messages/clock.hpp"
#include "platform/vx/messages/message_type.hpp"
#include "platform/vx/pseudotime/pseudo_iso8601_time.hpp"

namespace platform::vx::messages {

struct Header {
  messages::MessageType message_type = kTypeUnknown;
  std::string rolling_stock_number;
  pseudotime::PseudoIso8601Time message_creation;
  std::int64_t sequence_number = 0;

  bool operator==(const Header&) const = default;
};

class HeaderBuilder {
 public:
  explicit HeaderBuilder(Clock now = kSystemClock) : now_(now) {}

  HeaderBuilder& WithMessageType(MessageType type);
  // The train's designation; it becomes the header's RollingStockNumber.
  HeaderBuilder& WithDesignation(std::string designation);
  // The zero time leaves the creation time unset: Build fills in the current time.
  HeaderBuilder& WithCreationTime(base::Time time);
  HeaderBuilder& WithSequenceNumber(std::int64_t sequence_number);

  // Errors, checked in this order: "missing required field \"MessageType\"" for kTypeUnknown,
  // "missing required field \"Designation\"" for an empty designation.
  base::Result<Header> Build() const;

 private:
  Clock now_;
  Header header_;
};

inline HeaderBuilder NewHeaderBuilder() { return HeaderBuilder(); }

}  // namespace platform::vx::messages
