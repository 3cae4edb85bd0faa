/*
 * Cuts HTTP answers out of a byte source that may deliver them in pieces of any size. ReadResponse
 * runs ReadHead and then ReadBody on one Input, whose buffer keeps bytes read past one part for
 * the next. ReadBody needs the status and headers that ReadHead stored, since they decide how the
 * body is delimited. A line returned by Input points into its buffer and is valid only until the
 * next call on that Input, so what must last is copied into the Response. The first error ends the
 * parse and is handed up unchanged.
 */
#include "diagbox_sim/response.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace diagbox_sim {

namespace base = platform::base;

namespace {

// The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
// The casts matter too: tolower is undefined for a negative char, which bytes above 127 can be.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

base::Error Malformed(std::string_view what) { return base::Error("malformed answer: " + std::string(what)); }

// The bytes of one answer as they arrive, with the reads the parser needs on top of the source.
class Input {
 public:
  explicit Input(base::ByteSource& source) : source_(source) {}

  // The next line without its CRLF (a bare LF is accepted too); lines must fit into `limit` bytes.
  base::Result<std::string_view> Line(std::size_t limit, std::string_view too_long) {
    for (;;) {
      const std::size_t end = data_.find('\n', begin_);
      if (end != std::string::npos) {
        std::string_view line(data_.data() + begin_, end - begin_);
        begin_ = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
      }
      // Reached only while the unread bytes hold no line feed, so a peer that never ends its line
      // is stopped here. With a limit of 2, three such bytes fail.
      if (data_.size() - begin_ > limit) return base::Fail(base::Error(std::string(too_long)));
      auto more = Fill();
      if (!more) return base::Fail(more.error());
      if (!*more) return base::Fail(EndedEarly());
    }
  }

  // Appends exactly `count` bytes to `out`.
  base::Result<void> Take(std::size_t count, std::string& out) {
    // Nothing is appended to `out` until `count` bytes are buffered, so an early end leaves it
    // unchanged.
    while (data_.size() - begin_ < count) {
      auto more = Fill();
      if (!more) return base::Fail(more.error());
      if (!*more) return base::Fail(EndedEarly());
    }
    out.append(data_, begin_, count);
    begin_ += count;
    return {};
  }

  // Appends everything up to the end of the connection to `out`, at most `limit` bytes in all.
  base::Result<void> TakeRest(std::string& out, std::size_t limit) {
    // Here the end of the source is success, unlike in Line and Take, because closing the
    // connection is what ends such a body. The size is checked after each append, so an endless
    // body stops soon after `limit`.
    for (;;) {
      out.append(data_, begin_);
      begin_ = data_.size();
      if (out.size() > limit) return base::Fail(base::Error("answer body too large"));
      auto more = Fill();
      if (!more) return base::Fail(more.error());
      if (!*more) return {};
    }
  }

 private:
  // received_ covers the whole Input, not one answer: if the source ends after a skipped "100
  // Continue", the error is "answer ended early".
  base::Error EndedEarly() const {
    return base::Error(received_ ? "answer ended early" : "connection closed without an answer");
  }

  // Reads more bytes; false at the end of the source.
  base::Result<bool> Fill() {
    // The buffer is emptied only once everything in it has been consumed; until then begin_ marks
    // where the unread bytes start. Clearing or appending invalidates views returned by Line.
    if (begin_ > 0 && begin_ == data_.size()) {
      data_.clear();
      begin_ = 0;
    }
    std::array<char, 16 * 1024> buffer;
    auto count = source_.Read(buffer);
    if (!count) return base::Fail(count.error());
    data_.append(buffer.data(), *count);
    received_ = received_ || *count > 0;
    return *count > 0;
  }

  base::ByteSource& source_;
  std::string data_;
  std::size_t begin_ = 0;
  bool received_ = false;
};

// Works by position: in "HTTP/1.1 200 OK" the space is at 8, the code at 9 to 11, another space at
// 12 and the reason from 13. The shortest accepted line has 12 characters and no reason.
base::Result<void> ParseStatusLine(std::string_view line, Response& response) {
  // "HTTP/1.1 200 OK"
  if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ')
    return base::Fail(Malformed("status line"));
  const std::string_view code = line.substr(9, 3);
  auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), response.status);
  // from_chars stops at the first character that is no digit, so "2x0" yields 2 with `end` at the
  // x and is rejected. The lower bound refuses codes such as "099" and negative ones.
  if (error != std::errc() || end != code.data() + code.size() || response.status < 100) {
    return base::Fail(Malformed("status line"));
  }
  if (line.size() > 12 && line[12] != ' ') return base::Fail(Malformed("status line"));
  response.reason = std::string(line.size() > 13 ? line.substr(13) : std::string_view());
  return {};
}

// Adds up the status line and the fields without their line ends, so many short fields meet the
// same limit as one long line. The blank line that ends the head is consumed, leaving the input at
// the body.
base::Result<void> ReadHead(Input& input, Response& response) {
  std::size_t head_size = 0;
  auto status_line = input.Line(kMaxAnswerHead, "answer header too large");
  if (!status_line) return base::Fail(status_line.error());
  if (auto parsed = ParseStatusLine(*status_line, response); !parsed) return parsed;
  head_size += status_line->size();
  for (;;) {
    auto line = input.Line(kMaxAnswerHead, "answer header too large");
    if (!line) return base::Fail(line.error());
    if (line->empty()) return {};
    head_size += line->size();
    if (head_size > kMaxAnswerHead) return base::Fail(base::Error("answer header too large"));
    // The first colon splits the field, so a value may contain colons itself. An empty name is
    // refused.
    const std::size_t colon = line->find(':');
    if (colon == std::string_view::npos || colon == 0) return base::Fail(Malformed("header field"));
    response.headers.emplace_back(std::string(line->substr(0, colon)),
                                  std::string(TrimSpace(line->substr(colon + 1))));
  }
}

base::Result<void> ReadChunkedBody(Input& input, std::string& body) {
  for (;;) {
    auto size_line = input.Line(1024, "malformed answer: chunk size line");
    if (!size_line) return base::Fail(size_line.error());
    // An extension after ";" is dropped: "3;ext=1" gives 3. Without a ";" find gives npos and
    // substr keeps the whole line.
    std::string_view digits = TrimSpace(size_line->substr(0, size_line->find(';')));
    std::size_t size = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      return base::Fail(Malformed("chunk size"));
    }
    if (size == 0) break;
    // Written as a subtraction because size + body.size() could wrap around for a huge size.
    // body.size() cannot exceed the limit here, since earlier chunks passed this test.
    if (size > kMaxAnswerBody - body.size()) return base::Fail(base::Error("answer body too large"));
    if (auto taken = input.Take(size, body); !taken) return taken;
    auto chunk_end = input.Line(2, "malformed answer: chunk end");
    if (!chunk_end) return base::Fail(chunk_end.error());
    if (!chunk_end->empty()) return base::Fail(Malformed("chunk end"));
  }
  for (;;) {  // trailer fields, ignored
    auto line = input.Line(kMaxAnswerHead, "answer header too large");
    if (!line) return base::Fail(line.error());
    if (line->empty()) return {};
  }
}

// The order decides: 204 and 304 have no body whatever their headers say, a transfer coding wins
// over Content-Length, and with neither the body runs to the end of the connection.
base::Result<void> ReadBody(Input& input, Response& response) {
  if (response.status == 204 || response.status == 304) return {};
  if (auto coding = response.Header("Transfer-Encoding");
      coding && !EqualsIgnoringCase(*coding, "identity")) {
    if (!EqualsIgnoringCase(*coding, "chunked")) return base::Fail(Malformed("transfer coding"));
    return ReadChunkedBody(input, response.body);
  }
  if (auto length_text = response.Header("Content-Length")) {
    std::size_t length = 0;
    auto [end, error] =
        std::from_chars(length_text->data(), length_text->data() + length_text->size(), length);
    // The whole text must be digits. "-1" fails because from_chars takes no minus sign for an
    // unsigned type, and a number too large for size_t fails as out of range.
    if (length_text->empty() || error != std::errc() || end != length_text->data() + length_text->size()) {
      return base::Fail(Malformed("content length"));
    }
    if (length > kMaxAnswerBody) return base::Fail(base::Error("answer body too large"));
    return input.Take(length, response.body);
  }
  return input.TakeRest(response.body, kMaxAnswerBody);
}

}  // namespace

// The view points into `headers`, so it is valid only while this Response lives and its headers
// are unchanged.
std::optional<std::string_view> Response::Header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (EqualsIgnoringCase(field, name)) return value;
  }
  return std::nullopt;
}

base::Result<Response> ReadResponse(base::ByteSource& source) {
  Input input(source);
  for (;;) {
    // A new Response each round, so nothing of an interim answer gets into the final one. The
    // Input stays the same, because its buffer may already hold the start of the next answer.
    Response response;
    if (auto head = ReadHead(input, response); !head) return base::Fail(head.error());
    if (response.status < 200) continue;  // interim answer; the final one follows
    if (auto body = ReadBody(input, response); !body) return base::Fail(body.error());
    return response;
  }
}

}  // namespace diagbox_sim
