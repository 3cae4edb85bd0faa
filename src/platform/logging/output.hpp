// Where the process-wide logger writes: its outputs and the functions that configure them.
//
// The logger has a level of its own and a list of outputs. An entry is written to an output when its level
// is at least as severe as both the logger's level and the output's level; each output writes the entry
// as one line in its form (text or JSON, see text_format.hpp) to its sink.
//
// At process start the logger's level is info and its only output is standard error in the text form,
// taking every level the logger lets through. InitLogger (init.hpp) replaces that set-up once, on the
// entry point's thread, before other threads start. The functions below may nevertheless be called from
// any thread at any time: an entry being written while the configuration changes goes to the outputs of
// either the old or the new configuration, and a detached output lives until its last entry is written.
#pragma once

#include <memory>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/logging/log.hpp"

namespace platform::logging {

// The destination of one output's lines. The logger calls Write with the output's lock held, so an
// implementation sees one call at a time and need not be thread-safe itself.
class Sink {
 public:
  virtual ~Sink() = default;

  // Writes one complete line (its line break included) as one unit.
  virtual base::Result<void> Write(std::string_view line) = 0;
};

// Sinks that write to the process's standard error and standard output with write(2), one call per line
// where the system allows it. The failure text names the stream: "write /dev/stdout: broken pipe".
std::shared_ptr<Sink> StandardErrorSink();
std::shared_ptr<Sink> StandardOutputSink();

enum class LineForm { kText, kJson };

struct Output {
  // The least severe level this output writes.
  Level level = Level::kTrace;
  LineForm form = LineForm::kText;
  std::shared_ptr<Sink> sink;
  // When true a failed write is reported on standard error as "Failed to write to log, <error>";
  // otherwise the entry is lost for this output without a report.
  bool report_failures = false;
};

// Sets the logger's own level.
void SetLoggerLevel(Level level);

// Adds an output after the existing ones.
void AttachOutput(Output output);

// Removes every output, the initial standard-error output included: entries then go nowhere.
void DetachOutputs();

// Restores the state at process start: level info, one standard-error text output.
void ResetLogger();

}  // namespace platform::logging
