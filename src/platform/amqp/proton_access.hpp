// The C handles behind Proton C++ objects, for the few things the C++ API of Qpid Proton 0.37 does not
// offer: closing a transport at once, reading the condition of a rejected delivery, telling an attach
// that carries no target (a refused link) from one that does, and sending a message encoded here (Proton's
// own message encoder always writes a header section, which the service's messages do not have).
//
// Container thread only, like every use of the objects themselves.
#pragma once

#include <proton/condition.h>
#include <proton/connection.h>
#include <proton/delivery.h>
#include <proton/disposition.h>
#include <proton/link.h>
#include <proton/terminus.h>
#include <proton/transport.h>
#include <proton/types.h>

#include <cstddef>
#include <cstdint>
#include <proton/connection.hpp>
#include <proton/sender.hpp>
#include <proton/tracker.hpp>
#include <string>

namespace platform::amqp::proton_detail {

// Proton's wrappers keep their C handle behind a protected accessor of their base class
// proton::internal::object<T>; a pointer to that member, formed in a class derived from it, reads it from any
// wrapper.
template <class T>
struct RawAccess : proton::internal::object<T> {
  static T* Get(const proton::internal::object<T>& wrapper) {
    using Getter = T* (proton::internal::object<T>::*)() const;
    constexpr Getter kGetter = &RawAccess::pn_object;
    return (wrapper.*kGetter)();
  }
};

inline pn_connection_t* Raw(const proton::connection& connection) {
  return RawAccess<pn_connection_t>::Get(connection);
}
inline pn_link_t* Raw(const proton::sender& sender) { return RawAccess<pn_link_t>::Get(sender); }
inline pn_delivery_t* Raw(const proton::tracker& tracker) { return RawAccess<pn_delivery_t>::Get(tracker); }

// "name: description", "name" or "" for an unset condition.
inline std::string ConditionText(pn_condition_t* condition) {
  if (condition == nullptr || !pn_condition_is_set(condition)) return "";
  std::string text = pn_condition_get_name(condition) ? pn_condition_get_name(condition) : "";
  const char* description = pn_condition_get_description(condition);
  if (description != nullptr && *description != '\0')
    text += text.empty() ? description : std::string(": ") + description;
  return text;
}

// The condition the peer gave with the outcome of a delivery (a rejection's error).
inline std::string RemoteOutcomeCondition(const proton::tracker& tracker) {
  pn_disposition_t* remote = pn_delivery_remote(Raw(tracker));
  return remote == nullptr ? "" : ConditionText(pn_disposition_condition(remote));
}

// Sends `bytes`, one complete encoded message, as a new unsettled delivery with the tag `tag` (8 bytes,
// unique on the link) and returns its handle, which the tracker of its later events wraps; null when the
// link refuses the bytes (the delivery is then settled, so that it never goes out). As
// proton::sender::send does, the bytes wait in the link when the peer has given no credit yet.
inline pn_delivery_t* SendUnsettled(const proton::sender& sender, std::uint64_t tag,
                                    const std::string& bytes) {
  pn_link_t* link = Raw(sender);
  pn_delivery_t* delivery = pn_delivery(link, pn_dtag(reinterpret_cast<const char*>(&tag), sizeof tag));
  const ssize_t sent = pn_link_send(link, bytes.data(), bytes.size());
  pn_link_advance(link);
  if (sent < 0 || static_cast<std::size_t>(sent) != bytes.size()) {
    pn_delivery_settle(delivery);
    return nullptr;
  }
  return delivery;
}

// True when the peer's attach for `sender` carried a target: a peer refusing a link answers with an
// attach without one, followed by a detach.
inline bool RemoteTargetPresent(const proton::sender& sender) {
  return pn_terminus_get_type(pn_link_remote_target(Raw(sender))) != PN_UNSPECIFIED;
}

// Closes the connection's transport at once, without the close handshake, so that the socket is released
// even when the peer never answers. Falls back to a plain close before a transport is bound.
inline void CloseTransport(proton::connection& connection) {
  pn_transport_t* transport = pn_connection_transport(Raw(connection));
  if (transport == nullptr) {
    connection.close();
    return;
  }
  pn_transport_close_tail(transport);
  pn_transport_close_head(transport);
}

}  // namespace platform::amqp::proton_detail
