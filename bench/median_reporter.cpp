#include "median_reporter.h"

#include <unistd.h>

#include <algorithm>

namespace bench {

MedianReporter::MedianReporter()
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    const std::string name =
        run.run_name.function_name + "/" +
        (run.run_name.args.empty() ? std::to_string(run.threads) : run.run_name.args) + " ";
    figures_[name + "time"].push_back(run.GetAdjustedRealTime());
    for (const auto& [counter, value] : run.counters) figures_[name + counter].push_back(value);
  }
}

double MedianReporter::Median(const std::string& figure) const {
  const auto it = figures_.find(figure);
  if (it == figures_.end()) return 0;
  std::vector<double> values = it->second;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace bench
