/*
 * Passes each report on to the wrapped display unchanged, picking out failed runs on the way.
 */
#include "collecting_reporter.h"

namespace bench {

CollectingReporter::CollectingReporter() : display_(benchmark::CreateDefaultDisplayReporter()) {}

bool CollectingReporter::ReportContext(const Context& context) { return display_->ReportContext(context); }

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
  // Repetitions share a function name, so a later error replaces an earlier one; successful runs
  // leave it in place.
  for (const Run& run : runs)
    if (run.error_occurred)
      errors_[run.run_name.function_name] = run.error_message.empty() ? "failed" : run.error_message;
  display_->ReportRuns(runs);
}

void CollectingReporter::Finalize() { display_->Finalize(); }

}  // namespace bench
