/*
 * Sets up logging from a Config: the default level is settled first, the old outputs are detached,
 * and then standard output and each log file are attached in turn. A level that does not parse is
 * replaced by a fallback instead of stopping the setup. Both public functions run the same steps
 * and differ only in the sink used for standard output.
 */
#include "platform/logging/init.hpp"

#include <utility>

#include "platform/logging/log.hpp"
#include "platform/logging/rotating_file.hpp"

namespace platform::logging {
namespace {

void Init(const Config& config, std::shared_ptr<Sink> standard_output) {
  // Warned about on the initial output: nothing has been switched yet.
  const std::optional<Level> parsed_default = ParseLevel(config.default_level);
  if (!parsed_default) Warn("failed to parse default loglevel {}, using info level", config.default_level);
  const Level default_level = parsed_default.value_or(Level::kInfo);

  DetachOutputs();
  SetLoggerLevel(default_level);

  // Warned about while no output is attached, so this warning is written nowhere.
  const std::optional<Level> parsed_stdout = ParseLevel(config.stdout_level);
  if (!parsed_stdout) Warn("failed to parse stdout loglevel {}, using error level", config.stdout_level);
  AttachOutput(Output{.level = parsed_stdout.value_or(Level::kError),
                      .form = LineForm::kText,
                      .sink = std::move(standard_output),
                      .report_failures = true});

  for (const LogFile& file : config.log_files) {
    // Kept when the file has no filter of its own or one that does not parse.
    Level file_level = default_level;
    if (file.level_filter) {
      if (const std::optional<Level> parsed = ParseLevel(*file.level_filter)) {
        file_level = *parsed;
      } else {
        // Standard output and the files before this one are attached by now, so the warning can
        // reach them if their levels admit it.
        Warn("failed to parse loglevel {} for {}", *file.level_filter, file.filename);
      }
    }
    auto writer = std::make_shared<RotatingFile>(
        RotatingFileOptions{.filename = file.filename, .max_size_bytes = MaxSizeBytes(file.size_limit)});
    AttachOutput(Output{
        .level = file_level, .form = LineForm::kJson, .sink = std::move(writer), .report_failures = false});
  }
}

}  // namespace

void InitLogger(const Config& config) { Init(config, StandardOutputSink()); }

void InitLoggerForTest(const Config& config, std::shared_ptr<Sink> standard_output) {
  Init(config, std::move(standard_output));
}

}  // namespace platform::logging
