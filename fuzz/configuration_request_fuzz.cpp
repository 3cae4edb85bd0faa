// The Diagbox's configuration requests and the versions of its XML files. The first byte chooses:
//   - a request body, delivered in pieces: its first line against a reference split into four fields with
//     the documented error texts, an accepted request joined back with "," reading back the same, and its
//     file name and log form built from the documented tables;
//   - raw XML: an error is "EOF" for empty data or "XML syntax error on line <n>: <reason>", and a first
//     token that plainly is a start tag gives that tag's local name;
//   - a start tag built from the bytes (prefixed name, escaped version attributes, other attributes in
//     between): its local name and "<major>.<minor>" read back exactly.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_targets.hpp"
#include "platform/base/byte_source.hpp"
#include "platform/base/line_reader.hpp"
#include "reference.hpp"
#include "service/diagbox/configuration_request.hpp"
#include "service/diagbox/xml_version.hpp"

namespace qel::fuzz {
namespace {

using platform::base::Result;

struct Pair {
  std::string_view key;
  std::string_view value;
};

constexpr std::array kTypes = {Pair{"environment", "envConfig"}, Pair{"eventMetadata", "eventMetadataConfig"},
                               Pair{"httpClientInterface", "httpClientInterfaceConfig"}};
constexpr std::array kSubtypes = {Pair{"KVOR_5", "5_car"}, Pair{"KVOR_8", "8_car"},
                                  Pair{"KVOR_BELGIUM_8", "8_car_belgium"}};

const Pair* Find(std::span<const Pair> table, std::string_view key) {
  const auto it = std::ranges::find(table, key, &Pair::key);
  return it == table.end() ? nullptr : &*it;
}

// The documented outcome of a request line: the error text, or empty for an accepted line.
std::string ExpectedError(std::string_view line) {
  const std::vector<std::string_view> fields = SplitFields(line, ',');
  if (fields.size() != 4) {
    return "failed to parse config line, expected 4 tokens but got " + std::to_string(fields.size());
  }
  if (Find(kTypes, fields[0]) == nullptr) {
    return "unsupported configuration type \"" + std::string(fields[0]) + "\"";
  }
  return "";
}

void CheckRequestBody(std::string_view data, std::size_t chunk) {
  // The reference: the first line, if the body has one within the line limit.
  const std::vector<ReferenceLine> lines = ReferenceLines(data);
  std::string expected_error = "scan failed";
  std::string_view line;
  if (!lines.empty()) {
    const ReferenceLine& first = lines.front();
    if (FitsLineLimit(first, platform::base::LineReader::kDefaultMaxLine)) {
      line = first.text;
      expected_error = ExpectedError(line);
    }
  }

  platform::base::StringSource source(data, chunk);
  const Result<diagbox::ConfigurationRequest> request = diagbox::ParseRequestBody(source);
  QEL_FUZZ_CHECK(request.has_value() == expected_error.empty(), Printable(data));
  if (!request) {
    QEL_FUZZ_CHECK(request.error().Text() == expected_error,
                   request.error().Text() + " for " + Printable(data));
    return;
  }
  const std::vector<std::string_view> fields = SplitFields(line, ',');
  QEL_FUZZ_CHECK(request->configuration_type == fields[0] && request->current_version == fields[1] &&
                     request->last_request_status == fields[2] && request->software_version == fields[3],
                 Printable(line));

  // Joined back, the fields read as the same request.
  const std::string joined = request->configuration_type + "," + request->current_version + "," +
                             request->last_request_status + "," + request->software_version;
  const Result<diagbox::ConfigurationRequest> again = diagbox::ParseConfigurationRequest(joined);
  QEL_FUZZ_CHECK(again && *again == *request, Printable(joined));

  QEL_FUZZ_CHECK(
      diagbox::FormatRequest(*request) == "{" + std::string(fields[0]) + " " + std::string(fields[1]) + " " +
                                              std::string(fields[2]) + " " + std::string(fields[3]) + "}",
      Printable(line));
  const Pair* base = Find(kTypes, request->configuration_type);
  for (const Pair& subtype : kSubtypes) {
    QEL_FUZZ_CHECK(diagbox::MapToFilename(*request, subtype.key) ==
                       std::string(base->value) + "_kvor_qel_" + std::string(subtype.value),
                   Printable(line));
  }
  // Any other subtype, the requested version among them, has no file.
  if (Find(kSubtypes, request->current_version) == nullptr) {
    QEL_FUZZ_CHECK(diagbox::MapToFilename(*request, request->current_version).empty(), Printable(line));
  }
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameChar(char c) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
}

std::string_view LocalName(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The raw name of a start tag that plainly opens `data` ("<" and an ASCII name ended by white space, "/"
// or ">"), or nullopt.
std::optional<std::string_view> PlainStartTagName(std::string_view data) {
  if (data.size() < 2 || data[0] != '<' || !IsAsciiLetter(data[1])) return std::nullopt;
  std::size_t end = 1;
  while (end < data.size() && IsNameChar(data[end])) ++end;
  if (end == data.size()) return std::nullopt;
  const char after = data[end];
  if (after != ' ' && after != '\t' && after != '\r' && after != '\n' && after != '/' && after != '>') {
    return std::nullopt;
  }
  return data.substr(1, end - 1);
}

void CheckRawXml(std::string_view data) {
  const Result<diagbox::XmlVersion> version = diagbox::ExtractVersion(data);
  if (!version) {
    const std::string& text = version.error().Text();
    if (text == "EOF") {
      QEL_FUZZ_CHECK(data.empty(), Printable(data));
      return;
    }
    constexpr std::string_view kPrefix = "XML syntax error on line ";
    QEL_FUZZ_CHECK(text.starts_with(kPrefix), text);
    const std::size_t digits_end = text.find(": ", kPrefix.size());
    QEL_FUZZ_CHECK(
        digits_end != std::string::npos && digits_end > kPrefix.size() &&
            ReferenceDecimal(std::string_view(text).substr(kPrefix.size(), digits_end - kPrefix.size())),
        text);
    QEL_FUZZ_CHECK(digits_end + 2 < text.size(), text);
    return;
  }
  QEL_FUZZ_CHECK(!data.empty(), "accepted empty data");
  // A start tag's version always holds the ".", every other first token gives nothing.
  if (version->root_name.empty())
    QEL_FUZZ_CHECK(version->version.empty() || version->version.contains('.'), "");
  if (const std::optional<std::string_view> name = PlainStartTagName(data)) {
    QEL_FUZZ_CHECK(version->root_name == LocalName(*name),
                   Printable(data) + " named " + Printable(version->root_name));
    QEL_FUZZ_CHECK(version->version.contains('.'), Printable(data));
  } else if (data[0] == ' ' || data[0] == '\t' || data[0] == '\r' || data[0] == '\n') {
    // White space before the first token is a token of its own.
    QEL_FUZZ_CHECK(version->root_name.empty() && version->version.empty(), Printable(data));
  } else {
    // Other printable text cannot open a document.
    QEL_FUZZ_CHECK(data[0] == '<' || data[0] < 0x20 || data[0] > 0x7E, Printable(data));
  }
}

// An attribute value from bytes: printable ASCII kept (markup characters as entities), white space as
// character references so that attribute-value normalisation keeps it.
std::string AttributeValue(std::string_view bytes, std::string& plain) {
  std::string escaped;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '&') {
      escaped += "&amp;";
    } else if (b == '<') {
      escaped += "&lt;";
    } else if (b == '"') {
      escaped += "&quot;";
    } else if (b == '\t' || b == '\n' || b == '\r') {
      escaped += "&#" + std::to_string(b) + ";";
    } else if (b >= 0x20 && b < 0x7F) {
      escaped += c;
    } else {
      continue;
    }
    plain += c;
  }
  return escaped;
}

// A name from bytes: a letter, then name characters, never empty.
std::string NameFrom(std::string_view bytes) {
  static constexpr std::string_view kFirst = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
  static constexpr std::string_view kRest =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789.-";
  std::string name(1, kFirst[bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % kFirst.size()]);
  for (std::size_t i = 1; i < bytes.size(); ++i)
    name += kRest[static_cast<unsigned char>(bytes[i]) % kRest.size()];
  return name;
}

void CheckBuiltTag(std::string_view data) {
  const std::uint8_t shape = TakeByte(data);
  const std::vector<std::string_view> parts = SplitFields(data, '|');
  const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };
  const std::string name = NameFrom(part(0));
  const std::string prefix = (shape & 1) != 0 ? NameFrom(part(1)) + ":" : "";
  std::string major;
  std::string minor;
  const std::string major_text = AttributeValue(part(2), major);
  const std::string minor_text = AttributeValue(part(3), minor);
  std::string other;
  const std::string other_text = AttributeValue(part(4), other);

  std::string xml = (shape & 2) != 0 ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" : "";
  xml += "<" + prefix + name;
  if ((shape & 4) != 0) xml += " Other=\"" + other_text + "\"";
  if ((shape & 8) != 0) xml += " " + prefix + "MajorVersion=\"" + major_text + "\"";
  xml += "\n MinorVersion=\"" + minor_text + "\"";
  xml += (shape & 16) != 0 ? "/>" : "><child/></" + prefix + name + ">";

  // A declaration is a first token of its own.
  const bool declared = (shape & 2) != 0;
  const Result<diagbox::XmlVersion> version = diagbox::ExtractVersion(xml);
  QEL_FUZZ_CHECK(version.has_value(), Printable(xml) + ": " + version.error().Text());
  if (declared) {
    QEL_FUZZ_CHECK(version->root_name.empty() && version->version.empty(), Printable(xml));
    return;
  }
  QEL_FUZZ_CHECK(version->root_name == name, Printable(xml) + " named " + Printable(version->root_name));
  const std::string expected = ((shape & 8) != 0 ? major : "") + "." + minor;
  QEL_FUZZ_CHECK(version->version == expected, Printable(xml) + " versioned " + Printable(version->version));
}

}  // namespace

void FuzzConfigurationRequest(std::string_view data) {
  const std::uint8_t mode = TakeByte(data);
  switch (mode % 3) {
    case 0:
      CheckRequestBody(data, mode / 3 % 32);
      return;
    case 1:
      CheckRawXml(data);
      return;
    default:
      CheckBuiltTag(data);
      return;
  }
}

}  // namespace qel::fuzz
