// RecordedStream: one of the Diagbox's long-lived streams (events or variables) with its bookkeeping. It
// opens the chunked upload on first use, counts what reaches the connection, notices when the service
// answers before the body has ended (429 for a second stream, 400 after a read error), and records and
// prints the answer or the failure when the stream ends.
//
// A stream that has ended stays ended: later text is dropped. Owned and used by one task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "diagbox_sim/requests.hpp"
#include "diagbox_sim/run_context.hpp"
#include "diagbox_sim/stats.hpp"

namespace diagbox_sim {

class RecordedStream {
 public:
  RecordedStream(const RunContext& context, Endpoint endpoint) : context_(context), endpoint_(endpoint) {}
  RecordedStream(const RecordedStream&) = delete;
  RecordedStream& operator=(const RecordedStream&) = delete;
  // Ends the stream as Finish does.
  ~RecordedStream() { Finish(); }

  // Opens the stream when it is not open yet. False when it has ended (or cannot be opened: recorded).
  bool Ready();
  bool Ended() const { return ended_; }

  // Adds text of whole lines to the next chunk, counted as `items` and `lines` once sent. Call after Ready.
  void Add(std::string_view text, std::uint64_t items, std::uint64_t lines);
  // The next chunk's buffer, for callers that format into it; count it with Counted afterwards.
  std::string& Buffer();
  void Counted(std::uint64_t items, std::uint64_t lines);
  std::size_t Buffered() const;

  // Sends the buffered text. First checks whether the service has answered already; an early answer or a
  // failed write ends the stream (recorded). False when the stream has ended.
  bool Flush();

  // The socket, to wait for an early answer alongside a deadline; -1 when not open.
  int Fd() const { return upload_ ? upload_->Fd() : -1; }
  // Reads and records the answer that arrived before the body ended (Fd became readable).
  void TakeEarlyAnswer();

  // Sends the rest and the end of the body, reads the answer and records it. Nothing when not open.
  void Finish();

 private:
  void EndWith(platform::base::Result<Response> answer);
  std::string Sent() const;

  const RunContext& context_;
  const Endpoint endpoint_;
  std::optional<StreamUpload> upload_;
  bool ended_ = false;
  std::uint64_t pending_items_ = 0;
  std::uint64_t pending_lines_ = 0;
  std::uint64_t sent_items_ = 0;
  std::uint64_t sent_lines_ = 0;
};

}  // namespace diagbox_sim
