// The C++ host of the checkout benchmark (bench/checkout_bench.py runs it beside the shop):
// card payments (formpay, then Ack) through the payment object that the registry store named by
// COM_REGISTRY_FILE registers, by 1, 4, 16 and 32 threads with an object each, as a threaded
// server in C++ would make them, against the gateway that the module's folder names. Reports
// payments per second, each payment's time on the clock at p50 and p99 (ms), and the CPU time
// this process spent per payment (ms).
//
//   checkout_bench [--benchmark_... flags] MID PGID KEYPHRASE
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "card_payment.h"
#include "payment_folder.h"

namespace {

bench::Merchant merchant;

// Each payment's milliseconds in the run under way, from every thread.
std::mutex paymentTimesLock;
std::vector<double> paymentTimes;

double Percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

double ProcessCpuSeconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

void CxxHost(benchmark::State& state) {
  bench::CardPayment payment;
  // Before the loop's starting barrier, which every thread passes before paying.
  double cpuAtStart = 0;
  if (state.thread_index() == 0) {
    paymentTimes.clear();
    cpuAtStart = ProcessCpuSeconds();
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (const std::string failure = payment.Pay(merchant); !failure.empty()) {
      state.SkipWithError(failure.c_str());
      continue;
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    const std::lock_guard lock(paymentTimesLock);
    paymentTimes.push_back(took.count());
  }
  state.SetItemsProcessed(state.iterations());
  // Past the loop's closing barrier every thread has stopped paying. Counters add up over the
  // threads, so only one sets these.
  if (state.thread_index() != 0) return;
  const std::lock_guard lock(paymentTimesLock);
  std::sort(paymentTimes.begin(), paymentTimes.end());
  state.counters["p50_ms"] = Percentile(paymentTimes, 0.50);
  state.counters["p99_ms"] = Percentile(paymentTimes, 0.99);
  state.counters["cpu_ms"] =
      1e3 * (ProcessCpuSeconds() - cpuAtStart) / static_cast<double>(paymentTimes.size());
}

BENCHMARK(CxxHost)->Threads(1)->Threads(4)->Threads(16)->Threads(32)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 4) bench::Die("usage: checkout_bench [--benchmark_... flags] MID PGID KEYPHRASE");
  merchant = {argv[1], argv[2], argv[3]};
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
