#include "platform/http/handler.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "platform/http/ascii.hpp"

namespace platform::http {

namespace {

class FunctionHandler final : public Handler {
 public:
  explicit FunctionHandler(HandlerFunc function) : function_(std::move(function)) {}
  void ServeHttp(ResponseWriter& writer, Request& request) override { function_(writer, request); }

 private:
  HandlerFunc function_;
};

// Content sniffing after the WHATWG MIME sniffing algorithm, restricted to the types this service can
// produce: markup, PDF, byte-order marks, plain text and binary data. Only the first 512 bytes count.
constexpr std::size_t kSniffLength = 512;

bool IsSniffWhitespace(char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// True for the bytes that never occur in text.
bool IsBinaryByte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// An HTML signature matches without regard to letter case and must be followed by a space or ">".
bool MatchesHtml(std::string_view data, std::string_view signature) {
  if (data.size() < signature.size() + 1) return false;
  for (std::size_t i = 0; i < signature.size(); ++i) {
    char c = data[i];
    if (signature[i] >= 'A' && signature[i] <= 'Z') c = static_cast<char>(c & 0xDF);
    if (c != signature[i]) return false;
  }
  const char next = data[signature.size()];
  return next == ' ' || next == '>';
}

constexpr std::array<std::string_view, 17> kHtmlSignatures = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};

}  // namespace

std::optional<std::string_view> Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : fields_) {
    if (EqualsIgnoringCase(key, name)) values.emplace_back(value);
  }
  return values;
}

void Headers::Set(std::string name, std::string value) {
  // The field keeps the place of its first value, so that replacing a value does not reorder fields.
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const auto& field) { return EqualsIgnoringCase(field.first, name); });
  if (first == fields_.end()) {
    fields_.emplace_back(std::move(name), std::move(value));
    return;
  }
  auto rest = std::remove_if(first + 1, fields_.end(),
                             [&](const auto& field) { return EqualsIgnoringCase(field.first, name); });
  fields_.erase(rest, fields_.end());
  *first = {std::move(name), std::move(value)};
}

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Delete(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return EqualsIgnoringCase(field.first, name); });
}

std::shared_ptr<Handler> MakeHandler(HandlerFunc function) {
  return std::make_shared<FunctionHandler>(std::move(function));
}

std::string DetectContentType(std::string_view data) {
  data = data.substr(0, kSniffLength);
  std::string_view markup = data;
  while (!markup.empty() && IsSniffWhitespace(markup.front())) markup.remove_prefix(1);

  for (std::string_view signature : kHtmlSignatures) {
    if (MatchesHtml(markup, signature)) return "text/html; charset=utf-8";
  }
  if (markup.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (data.starts_with("%PDF-")) return "application/pdf";
  // A UTF-16 mark counts only in front of at least two more bytes, as the sniffing algorithm's pattern
  // for it is four bytes long.
  if (data.size() >= 4 && data.starts_with("\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (data.size() >= 4 && data.starts_with("\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (data.starts_with("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  for (char c : markup) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace platform::http
