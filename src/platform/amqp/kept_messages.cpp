/*
 * Converts outage buffer entries to one self-checking block of bytes and back, and puts that block
 * on disk. Encoding appends the fields through Put and PutText; decoding checks the frame and hash
 * first and then reads the same fields through Reader, so both sides must keep the same order and
 * widths. WriteKeptMessages encodes everything in memory, writes a temporary file and renames it
 * into place.
 */
#include "platform/amqp/kept_messages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include "platform/base/file.hpp"
#include "platform/base/system_error.hpp"

namespace platform::amqp {
namespace {

constexpr std::string_view kMagic = "QELKVOR KEPT AMQP MESSAGES 1\n";
constexpr std::string_view kEnd = "END";
// Stands in for an absent expiry, so that the field keeps its fixed width.
constexpr std::int64_t kNoExpiry = std::numeric_limits<std::int64_t>::min();

// The cast to unsigned char matters: a sign-extended byte above 0x7f would flip the upper bits of
// the hash as well.
std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// Writes exactly sizeof(T) bytes, lowest first, whatever the machine's byte order: a 32-bit 17
// becomes 11 00 00 00 in hex. The type of the argument therefore fixes the file layout, which is
// why callers cast explicitly.
template <class T>
void Put(std::string& out, T value) {
  const auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
}

void PutText(std::string& out, std::string_view text) {
  Put(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// Reads the fields of the file in order; each read fails once the bytes run out.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <class T>
  std::optional<T> Get() {
    if (bytes_.size() < sizeof(T)) return std::nullopt;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[i])) << (8 * i);
    }
    bytes_.remove_prefix(sizeof(T));
    return static_cast<T>(bits);
  }

  std::optional<std::string> GetText() {
    const std::optional<std::uint32_t> size = Get<std::uint32_t>();
    // Compares the stored length with what is left before copying, so a wrong length cannot read
    // past the end or cause a huge allocation.
    if (!size || bytes_.size() < *size) return std::nullopt;
    std::string text(bytes_.substr(0, *size));
    bytes_.remove_prefix(*size);
    return text;
  }

  bool Empty() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

base::Error Corrupt(std::string_view what) { return base::Errorf("corrupt kept messages: {}", what); }

}  // namespace

std::string EncodeKeptMessages(const std::vector<OutageBuffer::Entry>& messages) {
  std::string out(kMagic);
  for (const OutageBuffer::Entry& entry : messages) {
    PutText(out, entry.address);
    PutText(out, entry.sequence);
    Put(out, entry.expiry ? entry.expiry->time_since_epoch().count() : kNoExpiry);
    Put(out, static_cast<std::uint32_t>(entry.lost_connections));
    PutText(out, entry.encoded);
  }
  // Taken before the trailer is added, so it covers the magic line and the messages but not the
  // count.
  const std::uint64_t hash = Fnv1a(out);
  out.append(kEnd);
  Put(out, static_cast<std::uint64_t>(messages.size()));
  Put(out, hash);
  return out;
}

base::Result<std::vector<OutageBuffer::Entry>> DecodeKeptMessages(std::string_view bytes) {
  if (!bytes.starts_with(kMagic)) return base::Fail(Corrupt("not a kept messages file"));
  // 3 + 8 + 8 = 19 bytes; the trailer is located by counting back from the end of the file.
  constexpr std::size_t kTrailer = kEnd.size() + 2 * sizeof(std::uint64_t);
  if (bytes.size() < kMagic.size() + kTrailer) return base::Fail(Corrupt("cut short"));
  const std::string_view body = bytes.substr(0, bytes.size() - kTrailer);
  if (!bytes.substr(body.size()).starts_with(kEnd)) return base::Fail(Corrupt("cut short"));
  Reader end(bytes.substr(body.size() + kEnd.size()));
  const std::optional<std::uint64_t> count = end.Get<std::uint64_t>();
  const std::optional<std::uint64_t> hash = end.Get<std::uint64_t>();
  if (!count || !hash || *hash != Fnv1a(body)) return base::Fail(Corrupt("checksum mismatch"));

  std::vector<OutageBuffer::Entry> messages;
  Reader reader(body.substr(kMagic.size()));
  while (!reader.Empty()) {
    OutageBuffer::Entry entry;
    std::optional<std::string> address = reader.GetText();
    // Each read runs only if the one before it succeeded, so a failure carries through to
    // `encoded` and the single check below covers all five fields.
    std::optional<std::string> sequence = address ? reader.GetText() : std::nullopt;
    const std::optional<std::int64_t> expiry = sequence ? reader.Get<std::int64_t>() : std::nullopt;
    const std::optional<std::uint32_t> lost = expiry ? reader.Get<std::uint32_t>() : std::nullopt;
    std::optional<std::string> encoded = lost ? reader.GetText() : std::nullopt;
    if (!encoded) return base::Fail(Corrupt("a message is cut short"));
    entry.address = std::move(*address);
    entry.sequence = std::move(*sequence);
    if (*expiry != kNoExpiry) entry.expiry = Timestamp(std::chrono::milliseconds(*expiry));
    // Limits the count before narrowing it, since a large 32-bit value may not fit an int: 5000
    // becomes 1000.
    entry.lost_connections = static_cast<int>(std::min<std::uint32_t>(*lost, 1000));
    entry.encoded = std::move(*encoded);
    messages.push_back(std::move(entry));
  }
  // The hash does not cover the count, so a change there is noticed only by this comparison.
  if (messages.size() != *count) return base::Fail(Corrupt("wrong number of messages"));
  return messages;
}

base::Result<void> WriteKeptMessages(const std::string& path,
                                     const std::vector<OutageBuffer::Entry>& messages) {
  // Created in the same directory as `path`, because rename cannot move a file across file
  // systems.
  base::Result<std::pair<base::UniqueFd, std::string>> created = base::CreateUniqueFile(path + ".tmp");
  if (!created) return base::Fail(created.error());
  auto& [fd, temporary] = *created;
  base::Result<void> written = base::WriteAndClose(std::move(fd), temporary, EncodeKeptMessages(messages));
  if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
    written = base::Fail(base::SystemError("rename", path, errno));
  }
  // Removes the temporary file after a failed write or rename; the result is ignored so that the
  // first error is the one returned.
  if (!written) std::remove(temporary.c_str());
  return written;
}

}  // namespace platform::amqp
