// Kept AMQP messages (the outage buffer's file): any bytes either decode into messages that encode and
// decode back to the same messages, or fail with the documented error. A file with a damaged checksum
// would hide the record parser from the fuzzer, so each input is also decoded a second time as the body of
// a file whose trailer is made right: its first byte gives the number of messages it claims.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_targets.hpp"
#include "platform/amqp/kept_messages.hpp"
#include "reference.hpp"

namespace qel::fuzz {
namespace {

using platform::amqp::OutageBuffer;

constexpr std::string_view kMagic = "QELKVOR KEPT AMQP MESSAGES 1\n";

void Put64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The file of `body` (the records after the header) with the trailer that makes it whole.
std::string WithTrailer(std::string_view records, std::uint64_t count) {
  std::string file(kMagic);
  file.append(records);
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char byte : file) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ULL;
  }
  file.append("END");
  Put64(file, count);
  Put64(file, hash);
  return file;
}

bool Same(const std::vector<OutageBuffer::Entry>& a, const std::vector<OutageBuffer::Entry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].address != b[i].address || a[i].encoded != b[i].encoded || a[i].expiry != b[i].expiry ||
        a[i].sequence != b[i].sequence || a[i].lost_connections != b[i].lost_connections) {
      return false;
    }
  }
  return true;
}

void CheckDecode(std::string_view bytes) {
  const platform::base::Result<std::vector<OutageBuffer::Entry>> decoded =
      platform::amqp::DecodeKeptMessages(bytes);
  if (!decoded) {
    QEL_FUZZ_CHECK(decoded.error().Text().starts_with("corrupt kept messages: "), decoded.error().Text());
    return;
  }
  const platform::base::Result<std::vector<OutageBuffer::Entry>> again =
      platform::amqp::DecodeKeptMessages(platform::amqp::EncodeKeptMessages(*decoded));
  QEL_FUZZ_CHECK(again.has_value(), Printable(bytes) + " does not read back: " + again.error().Text());
  QEL_FUZZ_CHECK(Same(*again, *decoded), Printable(bytes) + " reads back differently");
}

}  // namespace

void FuzzKeptMessages(std::string_view data) {
  CheckDecode(data);
  if (!data.empty()) CheckDecode(WithTrailer(data.substr(1), static_cast<unsigned char>(data[0]) % 8));
}

}  // namespace qel::fuzz
