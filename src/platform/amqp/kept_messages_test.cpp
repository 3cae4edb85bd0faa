/*
 * Checks that kept messages survive encoding, decoding and a trip through a real file, and that
 * damaged bytes are refused. The tests share one pair of sample messages and a field-by-field
 * comparison, so a mismatch points at the field concerned.
 */
#include "platform/amqp/kept_messages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/file.hpp"
#include "testing/temp_dir.hpp"

namespace platform::amqp {
namespace {

// One entry has every field filled and the other has an empty message and no expiry. The explicit
// length 8 is needed because the string would otherwise end at its leading zero byte.
std::vector<OutageBuffer::Entry> TwoMessages() {
  return {{.address = "pubsub/zant/toshore/1234/qel/events/v1",
           .encoded = std::string("\x00\x53\x70\xc0\x02\x01\x41\xff", 8),  // any bytes, a zero among them
           .expiry = Timestamp(std::chrono::milliseconds(1709287800000)),
           .sequence = "17",
           .lost_connections = 2},
          {.address = "q", .encoded = "", .expiry = std::nullopt, .sequence = "?", .lost_connections = 0}};
}

void ExpectSame(const std::vector<OutageBuffer::Entry>& got, const std::vector<OutageBuffer::Entry>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].address, want[i].address);
    EXPECT_EQ(got[i].encoded, want[i].encoded);
    EXPECT_EQ(got[i].expiry, want[i].expiry);
    EXPECT_EQ(got[i].sequence, want[i].sequence);
    EXPECT_EQ(got[i].lost_connections, want[i].lost_connections);
  }
}

TEST(KeptMessagesTest, MessagesComeBackAsTheyWereWritten) {
  // The empty list is a valid file too: just the magic line and the trailer, with a count of zero.
  for (const std::vector<OutageBuffer::Entry>& messages :
       {TwoMessages(), std::vector<OutageBuffer::Entry>()}) {
    base::Result<std::vector<OutageBuffer::Entry>> decoded = DecodeKeptMessages(EncodeKeptMessages(messages));
    ASSERT_TRUE(decoded) << decoded.error().Text();
    ExpectSame(*decoded, messages);
  }
}

// A file cut anywhere, or changed in any byte, is refused as a whole: nothing half-read is ever sent.
TEST(KeptMessagesTest, AFileCutShortOrChangedInAnyByteIsRefused) {
  const std::string bytes = EncodeKeptMessages(TwoMessages());
  // Stops one short of the full size, since the uncut bytes must decode.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    base::Result<std::vector<OutageBuffer::Entry>> decoded = DecodeKeptMessages(bytes.substr(0, size));
    ASSERT_FALSE(decoded) << "cut to " << size;
    EXPECT_TRUE(decoded.error().Text().starts_with("corrupt kept messages: ")) << decoded.error().Text();
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string changed = bytes;
    // Flipping one bit guarantees a different byte at each position, including those of the
    // trailer.
    changed[i] = static_cast<char>(changed[i] ^ 0x20);
    EXPECT_FALSE(DecodeKeptMessages(changed)) << "byte " << i;
  }
  // The trailer is found from the end, so one extra byte shifts it and "END" is no longer where it
  // is expected.
  EXPECT_FALSE(DecodeKeptMessages(bytes + "x"));
}

TEST(KeptMessagesTest, WrittenWholeInOneStepOwnerOnly) {
  const qel::testing::TempDir dir;
  const std::string path = (dir.Path() / "kept").string();
  ASSERT_TRUE(WriteKeptMessages(path, TwoMessages()));
  base::Result<std::string> bytes = base::ReadFile(path);
  ASSERT_TRUE(bytes);
  base::Result<std::vector<OutageBuffer::Entry>> decoded = DecodeKeptMessages(*bytes);
  ASSERT_TRUE(decoded);
  ExpectSame(*decoded, TwoMessages());
  // An exact comparison: a missing owner permission fails it just as an extra group or other
  // permission does.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Nothing is left beside it, and a directory that is not there is an error naming the path.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  base::Result<void> failed = WriteKeptMessages((dir.Path() / "none" / "kept").string(), TwoMessages());
  ASSERT_FALSE(failed);
  // Searches for part of the path only, because the temporary file, whose name extends it, is what
  // cannot be created here.
  EXPECT_NE(failed.error().Text().find("none/kept"), std::string::npos) << failed.error().Text();
}

}  // namespace
}  // namespace platform::amqp
