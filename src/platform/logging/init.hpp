// Setting up the process-wide logger from the service's logging configuration.
//
// InitLogger runs once at start-up, on the entry point's thread, right after the configuration is loaded
// and before any other thread starts. It replaces the initial standard-error output with an output to
// standard output (text form) and one rotating JSON file per configured log file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/logging/output.hpp"

namespace platform::logging {

// One JSON log file.
struct LogFile {
  std::string filename;
  // The least severe level written to the file; the default level when absent.
  std::optional<std::string> level_filter;
  // Maximum size in megabytes: 5 when absent, 100 when 0.
  std::optional<std::int64_t> size_limit;
};

// The logging section of the configuration.
struct Config {
  std::string default_level;
  std::string stdout_level;
  std::vector<LogFile> log_files;
};

// The configuration keys of the records, in declaration order, for the configuration loader.
template <class V>
void DescribeFields(V& v, LogFile& f) {
  v.Field("filename", f.filename);
  v.Field("level_filter", f.level_filter);
  v.Field("size_limit_in_mb", f.size_limit);
}

template <class V>
void DescribeFields(V& v, Config& c) {
  v.Field("default_level", c.default_level);
  v.Field("stdout_level", c.stdout_level);
  v.Field("log_files", c.log_files);
}

// Configures the process-wide logger:
// - The logger's level is the default level (info when it is not a level name, warned about on the
//   initial standard-error output).
// - Standard output takes the entries from panic through the standard-output level (error when that is not
//   a level name; this warning reaches no output) in the text form; a failed write there is reported on
//   standard error.
// - Each log file, in order, takes the entries from panic through its level filter, or through the default
//   level when the filter is absent or not a level name (warned about on the outputs attached so far), as
//   JSON lines in a rotating file keeping 3 rotated files for at most 1 day. A file that cannot be created
//   or written loses its entries without a report.
// Never fails.
void InitLogger(const Config& config);

// As above with `standard_output` in place of the process's standard output, for tests.
void InitLoggerForTest(const Config& config, std::shared_ptr<Sink> standard_output);

}  // namespace platform::logging
