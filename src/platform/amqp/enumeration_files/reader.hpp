// Loading the enumeration files listed in the `enumerations` configuration section.
//
// EnumerationFilesReader reads, parses and validates the listed files of one type through its Reader, a
// seam that turns a path into a readable stream (by default the file itself), so that loading can also be
// driven from memory. LoadEnumerationFiles loads both types once at start-up.
//
// A reader is a plain value; its functions keep no state and may be called from any thread as long as the
// Reader function allows it (the default one does).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/amqp/enumeration_files/config.hpp"
#include "platform/amqp/enumeration_files/enumeration.hpp"
#include "platform/base/byte_source.hpp"
#include "platform/base/error.hpp"

namespace platform::amqp::enumeration_files {

// The type words of the files' `qel_type`.
inline constexpr std::string_view kMeasurements = "measurements";
inline constexpr std::string_view kCounters = "counters";

// Opens the file at a path for reading, or fails with the cause ("open <path>: no such file or directory").
using OpenFunction = std::function<base::Result<std::unique_ptr<base::ByteSource>>(const std::string& path)>;

struct EnumerationFilesReader {
  OpenFunction reader;

  // The files of `Files` whose QelType equals `type` exactly, in order, each read from the base directory
  // joined with its name (JoinPath). A file that fails to load is logged at error level ("failed to read
  // file '<name>'" with the cause as the error) and left out. Fails with "no valid enumeration files of
  // type <type> were found" when none loads, also when none is listed.
  base::Result<std::vector<EnumerationV1>> RetrieveByType(const Enumerations& enumerations,
                                                          std::string_view type) const;

  // Opens the path with Reader (its error returned unchanged), then Parse and Validate: the first error,
  // or the file.
  base::Result<EnumerationV1> ReadFile(const std::string& path) const;
};

// A reader whose Reader opens the named file.
EnumerationFilesReader NewEnumerationFilesReader();

// The outcome of LoadEnumerationFiles. Both lists are filled as far as they loaded; error is set when at
// least one type failed.
struct LoadedEnumerationFiles {
  std::vector<EnumerationV1> measurements;
  std::vector<EnumerationV1> counters;
  std::optional<base::Error> error;
};

// Loads the measurement files, then the counter files, with a reader from NewEnumerationFilesReader. A type
// that fails gives an empty list and the error "failed to parse enumeration files for <type>: <cause>";
// when both fail, the two errors are joined in that order.
LoadedEnumerationFiles LoadEnumerationFiles(const Enumerations& enumerations);

}  // namespace platform::amqp::enumeration_files
