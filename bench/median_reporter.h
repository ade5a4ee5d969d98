// The console's table, and every figure of every run kept for a summary after it: each
// iteration run's real time per iteration ("time") and its counters, read back as the median
// over repetitions. On a busy machine one figure taken in repetitions, randomly interleaved
// (--benchmark_repetitions=3 --benchmark_enable_random_interleaving=true), says more than any
// single one.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter();
  void ReportRuns(const std::vector<Run>& runs) override;

  // The median of "<function>/<argument> <figure>", where the argument is the benchmark's
  // argument or, without one, its thread count ("Transaction/8 items_per_second"); 0 when
  // never measured.
  double Median(const std::string& figure) const;

  // Under `title`, a row for each count of "<function>/<count>": payments per second against
  // the first count's, and where a payment's time goes (the counters of thread_time.h's split),
  // `paymentMs(name, count)` giving a payment's whole time, with name "<function>/<count> ".
  // Nothing when the first count was never measured.
  void PrintTimeSplit(const char* title, const char* countLabel, const std::string& function,
                      std::initializer_list<int> counts,
                      const std::function<double(const std::string&, int)>& paymentMs) const;

 private:
  std::map<std::string, std::vector<double>> figures_;
};

}  // namespace bench
