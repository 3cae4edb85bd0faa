// SendingState: the measurement sender's message numbering and its stream gate, as pure transitions.
//
// One sequence number counts the sending cycles that reached at least one channel; the gateway message and
// the AMQP messages of one cycle carry the same number. The gate lets a cycle through while the variable
// stream is active, and otherwise only while the sequence number still equals the number noted when the
// last status report arrived:
//
//   situation                               gate
//   start-up, no stream yet (idle, 1 = 1)   open until the first cycle is sent (the initial message)
//   stream active                           open for every cycle
//   stream ended, normally or with error    open: event-context cycles advance both numbers and keep it
//                                           open; the next periodic cycle that is sent (the final message)
//                                           advances only the sequence number and closes it
//   stream reopened                         open again, numbering goes on where it stopped
//
// A plain value; the sender's task owns the one instance that counts.
#pragma once

#include <cstdint>

#include "service/streams/status.hpp"

namespace qel::streams {

struct SendingState {
  std::int64_t sequence_number = 1;         // the number of the next message
  Status stream_status = kStatusIdle;       // the last status the variable stream reported
  std::int64_t stream_status_sequence = 1;  // the sequence number when that status arrived

  bool operator==(const SendingState&) const = default;
};

// True when a cycle may send: the stream is active, or the one message owed since the last status report
// has not been sent yet.
inline bool GateOpen(const SendingState& state) {
  return state.stream_status == kStatusActive || state.sequence_number == state.stream_status_sequence;
}

// The state after the variable stream reported `status`.
inline SendingState WithStreamStatus(SendingState state, Status status) {
  state.stream_status = status;
  state.stream_status_sequence = state.sequence_number;
  return state;
}

// The state after a cycle that passed the gate: nothing changes unless it was sent on at least one
// channel; then the sequence number advances, and so does the status sequence for an event-context
// cycle while the stream is not active, so that the gate stays open for the final periodic message.
inline SendingState AfterCycle(SendingState state, bool sent, bool periodic) {
  if (!sent) return state;
  if (!periodic && state.stream_status != kStatusActive) ++state.stream_status_sequence;
  ++state.sequence_number;
  return state;
}

}  // namespace qel::streams
