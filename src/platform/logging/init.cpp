#include "platform/logging/init.hpp"

#include <utility>

#include "platform/logging/log.hpp"
#include "platform/logging/rotating_file.hpp"

namespace platform::logging {

void InitLogger(const Config& config) { InitLogger(config, StandardOutputSink()); }

void InitLogger(const Config& config, std::shared_ptr<Sink> standard_output) {
  // Warned about on the initial output: nothing has been switched yet.
  const std::optional<Level> parsed_default = ParseLevel(config.DefaultLevel);
  if (!parsed_default) Warn("failed to parse default loglevel {}, using info level", config.DefaultLevel);
  const Level default_level = parsed_default.value_or(Level::kInfo);

  DetachOutputs();
  SetLoggerLevel(default_level);

  // Warned about while no output is attached, so this warning is written nowhere.
  const std::optional<Level> parsed_stdout = ParseLevel(config.StdoutLevel);
  if (!parsed_stdout) Warn("failed to parse stdout loglevel {}, using error level", config.StdoutLevel);
  AttachOutput(Output{.level = parsed_stdout.value_or(Level::kError),
                      .form = LineForm::kText,
                      .sink = std::move(standard_output),
                      .report_failures = true});

  for (const LogFile& file : config.LogFiles) {
    Level file_level = default_level;
    if (file.LevelFilter) {
      if (const std::optional<Level> parsed = ParseLevel(*file.LevelFilter)) {
        file_level = *parsed;
      } else {
        Warn("failed to parse loglevel {} for {}", *file.LevelFilter, file.Filename);
      }
    }
    auto writer = std::make_shared<RotatingFile>(
        RotatingFileOptions{.filename = file.Filename, .max_size_bytes = MaxSizeBytes(file.SizeLimit)});
    AttachOutput(Output{
        .level = file_level, .form = LineForm::kJson, .sink = std::move(writer), .report_failures = false});
  }
}

}  // namespace platform::logging
