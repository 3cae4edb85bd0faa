/*
 * Turns the first line of a request body into a ConfigurationRequest and maps such a request to a
 * master-data name. ParseRequestBody reads one line and hands it to ParseConfigurationRequest,
 * which splits it and checks the type against kFileBases. MapToFilename consults the same table
 * again, so a type added there is both accepted and mapped. Nothing is kept between calls; the
 * tables are constants.
 */
#include "service/diagbox/configuration_request.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/line_reader.hpp"

namespace qel::diagbox {

namespace base = platform::base;

namespace {

constexpr std::size_t kRequestFields = 4;

struct NamePair {
  std::string_view key;
  std::string_view value;
};

// Configuration type -> file base.
constexpr std::array kFileBases = {
    NamePair{"environment", "envConfig"},
    NamePair{"eventMetadata", "eventMetadataConfig"},
    NamePair{"httpClientInterface", "httpClientInterfaceConfig"},
};

// Train subtype -> train suffix.
constexpr std::array kTrainSuffixes = {
    NamePair{"KVOR_5", "5_car"},
    NamePair{"KVOR_8", "8_car"},
    NamePair{"KVOR_BELGIUM_8", "8_car_belgium"},
};

// Exact, case-sensitive search in table order. The returned view points at a string literal, so it
// stays valid after the call.
template <std::size_t kN>
std::optional<std::string_view> Lookup(const std::array<NamePair, kN>& table, std::string_view key) {
  for (const NamePair& pair : table) {
    if (pair.key == key) return pair.value;
  }
  return std::nullopt;
}

}  // namespace

base::Result<ConfigurationRequest> ParseRequestBody(base::ByteSource& body) {
  base::LineReader reader(body);
  base::Result<std::optional<std::string_view>> line = reader.Next();
  if (!line || !line->has_value()) return base::Fail("scan failed");
  return ParseConfigurationRequest(**line);
}

base::Result<ConfigurationRequest> ParseConfigurationRequest(std::string_view line) {
  std::vector<std::string> parts;
  // An empty line still gives one empty part, so parts[0] exists below. The break has to come
  // before remove_prefix: npos + 1 wraps to 0, and the loop would not end.
  while (true) {
    const std::size_t comma = line.find(',');
    parts.emplace_back(line.substr(0, comma));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  if (parts.size() != kRequestFields) {
    return base::Fail(base::Errorf("failed to parse config line, expected {} tokens but got {}",
                                   kRequestFields, parts.size()));
  }
  if (!Lookup(kFileBases, parts[0])) {
    return base::Fail(base::Errorf("unsupported configuration type \"{}\"", parts[0]));
  }
  return ConfigurationRequest{std::move(parts[0]), std::move(parts[1]), std::move(parts[2]),
                              std::move(parts[3])};
}

std::string MapToFilename(const ConfigurationRequest& request, std::string_view train_subtype) {
  const std::optional<std::string_view> base_name = Lookup(kFileBases, request.configuration_type);
  const std::optional<std::string_view> suffix = Lookup(kTrainSuffixes, train_subtype);
  // A parsed request has a known type, but the subtype comes from the caller and the struct can be
  // filled by hand, so both lookups can miss.
  if (!base_name || !suffix) return "";
  return fmt::format("{}_kvor_qel_{}", *base_name, *suffix);
}

std::string FormatRequest(const ConfigurationRequest& request) {
  return fmt::format("{{{} {} {} {}}}", request.configuration_type, request.current_version,
                     request.last_request_status, request.software_version);
}

}  // namespace qel::diagbox
