/*
 * Keeps the base console table and also records every iteration run's adjusted real time and
 * counters. Each figure is keyed "<function>/<argument or threads> <figure>". Median reads one
 * figure back over its repetitions, and PrintTimeSplit tabulates those medians for a list of
 * counts. Both readers only see runs that ReportRuns has already been given.
 */
#include "median_reporter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace bench {

// Colour is only used when standard output is a terminal.
MedianReporter::MedianReporter()
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // Aggregate rows (mean, median and the like) and runs with errors are skipped, so only raw
    // repetitions are counted.
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    // For example, CxxHost run by 4 threads with no argument gives the key prefix "CxxHost/4 ".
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
  // Works on a copy, so the stored order is kept. With an even count this picks the upper middle:
  // {3,1,4,2} gives index 2, which is 3.
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void MedianReporter::PrintTimeSplit(
    const char* title, const char* countLabel, const std::string& function,
    std::initializer_list<int> counts,
    const std::function<double(const std::string&, int)>& paymentMs) const {
  const double first =
      Median(function + "/" + std::to_string(*counts.begin()) + " items_per_second");
  // Each row's ratio is relative to the first count, so without that rate there is no table.
  if (first <= 0) return;
  std::printf("\n%s\n", title);
  std::printf("  %-9s %9s %6s %8s %8s %9s %8s %8s %8s %8s %10s\n", countLabel, "per s", "ratio",
              "payment", "cpu", "cpu wait", "flush", "lock", "rest", "flushes", "fdatasync");
  for (const int count : counts) {
    const std::string name = function + "/" + std::to_string(count) + " ";
    const double rate = Median(name + "items_per_second");
    if (rate <= 0) continue;
    // For example, a first rate of 100/s and a rate of 250/s here prints 2.50x. Counters that were
    // never recorded print as 0.
    std::printf("  %-9d %9.1f %5.2fx %8.3f %8.3f %9.3f %8.3f %8.3f %8.3f %8.1f %10.3f\n", count,
                rate, rate / first, paymentMs(name, count), Median(name + "cpu_ms"),
                Median(name + "cpu_wait_ms"), Median(name + "flush_ms"), Median(name + "lock_ms"),
                Median(name + "rest_ms"), Median(name + "flushes"), Median(name + "fdatasync_ms"));
  }
}

}  // namespace bench
