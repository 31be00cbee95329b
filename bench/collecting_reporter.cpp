#include "collecting_reporter.h"

namespace bench {

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // Benchmark names are "<operation>/<stack>".
    const std::string& name = run.run_name.function_name;
    const size_t slash = name.find('/');
    if (slash == std::string::npos) continue;
    Figure figure;
    if (run.error_occurred) figure.error = run.error_message.empty() ? "failed" : run.error_message;
    for (const auto& counter : run.counters) figure.counters[counter.first] = counter.second.value;
    figures_.add(name.substr(0, slash), name.substr(slash + 1), std::move(figure));
  }
  ConsoleReporter::ReportRuns(runs);
}

}  // namespace bench
