// ConfigurationRequest: what the Diagbox asks for on POST /configuration, one line
// "<type>,<current version>,<last request status>,<software version>", and the master-data name of the
// file that answers it.
//
// Pure functions; callable from any thread.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/byte_source.hpp"
#include "platform/base/error.hpp"

namespace qel::diagbox {

struct ConfigurationRequest {
  std::string configuration_type;   // "httpClientInterface", "environment" or "eventMetadata"
  std::string current_version;      // the version the Diagbox has, compared as text
  std::string last_request_status;  // read, not used
  std::string software_version;     // the Diagbox's software version

  bool operator==(const ConfigurationRequest&) const = default;
};

// The request in the first line of `body` (at most 64 KiB with its line end); the rest is not read.
// Errors: "scan failed" for an empty body or an unreadable first line, else ParseConfigurationRequest's.
platform::base::Result<ConfigurationRequest> ParseRequestBody(platform::base::ByteSource& body);

// Splits `line` at every ","; fields are kept as they are (not trimmed, any character). Errors:
// "failed to parse config line, expected 4 tokens but got <n>", "unsupported configuration type
// \"<type>\"". The versions are bounded only by the line limit of ParseRequestBody.
platform::base::Result<ConfigurationRequest> ParseConfigurationRequest(std::string_view line);

// The master-data name part of the file for `request` on a train of `train_subtype`
// ("envConfig_kvor_qel_8_car"); empty when the type or the subtype has no file.
std::string MapToFilename(const ConfigurationRequest& request, std::string_view train_subtype);

// The request as log lines show it: "{environment 3.1 OK 2.0}".
std::string FormatRequest(const ConfigurationRequest& request);

}  // namespace qel::diagbox
