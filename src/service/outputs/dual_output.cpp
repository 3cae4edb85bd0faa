/*
 * Offers a document to two outputs in turn and reports each attempt as a log line and a count.
 * SendOnBoth decides between sending, handing on and skipping, and passes each send's outcome to
 * ReportOutput, whose result tells it whether the document was taken.
 */
#include "service/outputs/dual_output.hpp"

#include "service/outputs/amqp_rate.hpp"

namespace qel::outputs {

namespace base = platform::base;
namespace logging = platform::logging;

bool ReportOutput(platform::chainmonitoring::ChainMonitoring& registry, const base::Result<void>& outcome,
                  const OutputReport& report) {
  if (!outcome) {
    // Checked first so that the error text is not built for a level that is off.
    if (logging::Enabled(report.failure_level)) {
      logging::Write(report.failure_level, std::string(report.failure), {{"error", outcome.error().Text()}});
    }
    if (!report.failure_rate.empty()) CountToZantAmqp(registry, report.failure_rate);
    return false;
  }
  if (report.taken && logging::Enabled(logging::Level::kTrace)) {
    logging::Write(logging::Level::kTrace, report.taken(), {});
  }
  if (!report.taken_rate.empty()) CountToZantAmqp(registry, report.taken_rate);
  return true;
}

bool SendOnBoth(platform::chainmonitoring::ChainMonitoring& registry, const Output& first,
                const Output& second) {
  bool taken = false;
  for (const Output* output : {&first, &second}) {
    if (!output->present) continue;
    // Since `taken` starts false, a `hand_on` set on the first output has no effect.
    if (taken && output->hand_on) {
      output->hand_on();
      continue;
    }
    // Not short-circuited: every output that exists is tried, whatever the one before did.
    taken = ReportOutput(registry, output->send(), output->report) || taken;
  }
  return taken;
}

}  // namespace qel::outputs
