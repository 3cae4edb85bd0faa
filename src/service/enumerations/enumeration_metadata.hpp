// The measurement enumeration: the ordered list of Diagbox variable names that fixes the position of every
// value in the gateway's comma-separated measurement data, and its version, both read once at start-up
// from the master-data file whose name part contains "measurement_data_enumeration_file" and whose suffix
// is "yaml" (for example 20230301_measurement_data_enumeration_file_v1.2_20230315.yaml).
//
// The file holds a YAML list of names; the version comes from the file's name part, not its content.
//
// Pure functions apart from the master-data source they read; callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_source.hpp"
#include "platform/base/error.hpp"
#include "service/masterdata/entry.hpp"
#include "service/masterdata/master_data_source.hpp"

namespace qel::enumerations {

// The text that the name part of every measurement enumeration file contains.
inline constexpr std::string_view kEnumerationFileName = "measurement_data_enumeration_file";
// The measurement set type of the gateway message is this prefix followed by the enumeration version.
inline constexpr std::string_view kMeasurementSetTypePrefix = "measurement_data_enumeration_file_v";

// Accepts the master-data entries that are measurement enumeration files: the name part contains
// kEnumerationFileName and the suffix is exactly "yaml".
bool FilterFunc(const masterdata::Entry& entry);

// The measurement enumeration as far as it loaded. Its two parts are read independently, and the service
// runs with whichever loaded: a part that failed holds its error instead of a value, and the measurement
// messages then go without it (no names, or an empty version).
struct EnumerationMetadata {
  // LoadEnumerationEntries's names; error: "failed to load enumeration file: <cause>".
  platform::base::Result<std::vector<std::string>> names;
  // LoadEnumerationVersion's version; error: "failed to read enumeration version: <cause>".
  platform::base::Result<std::string> version;
};

// Loads the names and, whatever that gave, the version.
EnumerationMetadata LoadEnumerationMetadata(const masterdata::MasterDataSource& source);

// Succeeds when both parts loaded; otherwise the errors of the parts that failed, joined in the order
// names, version: the one error to log or report for the enumeration.
platform::base::Result<void> Complete(const EnumerationMetadata& metadata);

// The names in the selected enumeration file; the source's error unchanged ("no available files", "failed
// to read file <name>"), or ReadEnumerationData's.
platform::base::Result<std::vector<std::string>> LoadEnumerationEntries(
    const masterdata::MasterDataSource& source);

// The version in the name part of the selected enumeration file; the source's error unchanged, or
// ReadEnumerationVersion's.
platform::base::Result<std::string> LoadEnumerationVersion(const masterdata::MasterDataSource& source);

// Reads `source` to its end and decodes it as a YAML list of names. Each element's text is taken as it is
// written (a number or a truth value by its literal text; an empty or null element gives an empty name).
// Empty content gives an empty list. Errors: the read error unchanged, the YAML parser's ("yaml: line N:
// ..."), and "cannot unmarshal <kind> into a list of names" for content that is not a list of scalars
// (<kind> as config::Describe names it: "a mapping", "a text", ...).
platform::base::Result<std::vector<std::string>> ReadEnumerationData(platform::base::ByteSource& source);

// The first (leftmost) run of ASCII digits, a full stop and ASCII digits in `text`: "1.2" in
// "measurement_data_enumeration_file_v1.2". Fails with "enumeration version could not be retrieved from
// string".
platform::base::Result<std::string> ReadEnumerationVersion(std::string_view text);

}  // namespace qel::enumerations
