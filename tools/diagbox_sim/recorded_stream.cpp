/*
 * Moves text from a caller's buffer to a chunked upload and keeps the statistics in step with what
 * was written. Ready opens the upload, Add or Buffer with Counted collects text, and Flush sends
 * it. Early answers, failed writes and the normal end meet in EndWith, which closes the stream for
 * good.
 */
#include "diagbox_sim/recorded_stream.hpp"

#include <fmt/format.h>

#include <utility>

namespace diagbox_sim {

bool RecordedStream::Ready() {
  if (ended_) return false;
  if (upload_) return true;
  // Counted before the connection is tried, so a stream that cannot be opened shows as one request
  // and one failure. Setting ended_ below prevents another attempt at the next line.
  context_.stats.RecordRequest(endpoint_);
  auto upload =
      StreamUpload::Open(context_.target, PathOf(endpoint_), context_.cancellation, context_.timeout);
  if (!upload) {
    ended_ = true;
    context_.stats.RecordFailure(endpoint_);
    context_.console.Failure(endpoint_, upload.error(), "stream not opened");
    return false;
  }
  upload_.emplace(std::move(*upload));
  return true;
}

void RecordedStream::Add(std::string_view text, std::uint64_t items, std::uint64_t lines) {
  Buffer() += text;
  Counted(items, lines);
}

// Needs a preceding Ready that returned true, with no Flush in between: Flush can end the stream
// and leave upload_ empty.
std::string& RecordedStream::Buffer() { return upload_->Buffer(); }

void RecordedStream::Counted(std::uint64_t items, std::uint64_t lines) {
  pending_items_ += items;
  pending_lines_ += lines;
}

std::size_t RecordedStream::Buffered() const { return upload_ ? upload_->Buffer().size() : 0; }

bool RecordedStream::Flush() {
  if (ended_ || !upload_) return false;
  if (upload_->AnswerArrived()) {
    TakeEarlyAnswer();
    return false;
  }
  // Taken before the upload's Flush, which empties the buffer.
  const std::size_t bytes = upload_->Buffer().size();
  if (auto flushed = upload_->Flush(); !flushed) {
    // The service may have answered before the write failed. That answer is recorded if it can be
    // read, otherwise the write error is.
    auto answer = upload_->ReadEarlyAnswer();
    EndWith(answer ? std::move(answer) : platform::base::Result<Response>(std::unexpected(flushed.error())));
    return false;
  }
  context_.stats.RecordSent(endpoint_, pending_items_, pending_lines_, bytes);
  // Pending counts move over only after a successful write. With 10 lines sent and 5 pending when
  // a 429 arrives, Sent reports 10.
  sent_items_ += pending_items_;
  sent_lines_ += pending_lines_;
  pending_items_ = pending_lines_ = 0;
  return true;
}

void RecordedStream::TakeEarlyAnswer() {
  if (ended_ || !upload_) return;
  EndWith(upload_->ReadEarlyAnswer());
}

void RecordedStream::Finish() {
  if (!Flush()) return;  // not open, or ended and recorded
  EndWith(upload_->Finish());
}

void RecordedStream::EndWith(platform::base::Result<Response> answer) {
  ended_ = true;
  if (answer) {
    context_.stats.RecordAnswer(endpoint_, answer->status, answer->body.size());
    context_.console.Answer(endpoint_, *answer, Sent());
  } else {
    context_.stats.RecordFailure(endpoint_);
    context_.console.Failure(endpoint_, answer.error(), Sent());
  }
  upload_.reset();
}

std::string RecordedStream::Sent() const {
  return fmt::format("{} {} in {} lines", sent_items_,
                     endpoint_ == Endpoint::kEvents ? "events" : "variables", sent_lines_);
}

}  // namespace diagbox_sim
