// Kept messages: what the outage buffer still holds at an orderly stop, carried over to the next start in
// one file under the service's state directory (`amqp.outage_buffer_file`).
//
// The file holds the messages encoded as they go onto the link, so they are sent after the restart with
// their original properties and sequence numbers. Its layout (integers little-endian):
//
//   "QELKVOR KEPT AMQP MESSAGES 1\n"
//   per message: u32 length + address, u32 length + sequence text, i64 absolute expiry time in ms since
//                the epoch (INT64_MIN: none), u32 connections lost while sending it, u32 length + message
//   "END", u64 number of messages, u64 FNV-1a hash of every byte before "END"
//
// A file cut short or changed in any byte fails to decode. It is written whole to a temporary file beside
// its place and then renamed into it, as the spool files are.
//
// Pure functions; callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/amqp/outage_buffer.hpp"
#include "platform/base/error.hpp"

namespace platform::amqp {

// The file's bytes for `messages`, oldest first.
std::string EncodeKeptMessages(const std::vector<OutageBuffer::Entry>& messages);

// The messages of a file's bytes, oldest first. Errors: "corrupt kept messages: <what is wrong>".
base::Result<std::vector<OutageBuffer::Entry>> DecodeKeptMessages(std::string_view bytes);

// Writes `messages` to `path` in one step (a temporary file beside it, renamed over it once written whole,
// owner-only). Errors: the operating system's, as "<operation> <path>: <reason>".
base::Result<void> WriteKeptMessages(const std::string& path,
                                     const std::vector<OutageBuffer::Entry>& messages);

}  // namespace platform::amqp
