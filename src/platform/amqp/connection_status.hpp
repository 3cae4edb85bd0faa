// ConnectionStatus: what the AMQP connection tells an operator about itself at one moment (the service's
// GET /statusz and `qel_kvor -status`), and the rule that tells a broker's refusal from an outage.
//
// A plain value, copied out of the connection under its status lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"

namespace platform::amqp {

struct ConnectionStatus {
  enum class State {
    kDown,       // no connection, and no attempt under way
    kDialling,   // an attempt to connect is under way
    kConnected,  // connected, and the broker took the last link asked of it
    kRefused,    // the broker refused the login or a target address: no outage, a setting to mend
  };
  // The messages of one target address since start-up.
  struct Address {
    std::string address{};
    std::size_t kept = 0;  // waiting in the outage buffer now
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;
  };

  State state = State::kDown;
  std::string endpoint{};  // the URL dialled, its password masked
  std::chrono::system_clock::time_point since{};
  std::string last_error{};  // empty: none since start-up
  std::chrono::system_clock::time_point last_error_at{};
  std::vector<Address> addresses{};  // sorted by address
  std::size_t kept = 0;              // all messages in the outage buffer now
  // What the connection dropped, by cause (the DropCounter subtitles), sorted by cause.
  std::vector<std::pair<std::string, std::uint64_t>> dropped{};
};

// "down", "dialling", "connected", "refused".
std::string_view StateName(ConnectionStatus::State state);

// True when `error` carries a broker's refusal of a login or a target (an AMQP error condition such as
// "amqp:unauthorized-access", "amqp:not-found", "amqp:invalid-field" or "amqp:not-allowed"): trying again
// will not help until a setting changes.
bool IsRefusal(const base::Error& error);

}  // namespace platform::amqp
