/*
 * Notes failed runs by function name, then prints the batch as usual.
 */
#include "collecting_reporter.h"

namespace bench {

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs)
    if (run.error_occurred)
      errors_[run.run_name.function_name] = run.error_message.empty() ? "failed" : run.error_message;
  ConsoleReporter::ReportRuns(runs);
}

}  // namespace bench
