// A page's calls through the PHP extension against the same calls from C++, in one run: one
// late-bound call (GetResult by name with the handle by reference) and one whole card payment
// (formpay, then Ack) against the in-process test gateway on loopback. PHP runs as a CLI
// co-process with the extension loaded (php_bench.php) and times its own loops, so the pipe
// between the two is not counted; the payment is made in the PHP process itself.
//
// Calls are compared in CPU time (the C++ loop's thread, the PHP process), which a busy
// machine disturbs least; payments on the clock, since they wait for the gateway. The ratios
// PHP / C++ are printed at the end.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "card_payment.h"
#include "module_support.h"
#include "payment_folder.h"
#include "testgateway/payment_gateway.h"
#include "testgateway/test_gateway.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMid[] = "phpbench01";
constexpr char kPgid[] = "PHPBENCH01";  // with the merchant ID, 20 bytes: a whole TID
constexpr char kKeyPhrase[] = "bench key phrase";
constexpr char kGatewayAddress[] = "127.15.22.1";
const bench::Merchant kMerchant{kMid, kPgid, kKeyPhrase};

using bench::Die;

// The payment module installed beside a merchant's keys and registered into a store of this
// run; the gateway serving it.
struct World {
  World() {
    fs::copy_file(ORVPAY41_MODULE_PATH, directory + "liborvpay41.so");
    setenv("COM_REGISTRY_FILE", (directory + "registry.reg").c_str(), 1);
    const test::Outcome registered = test::Register(directory + "liborvpay41.so");
    if (registered.status != 0) Die(registered.output);
    gateway = std::make_unique<testgw::PaymentGateway>(directory);
    server = std::make_unique<testgw::TestGateway>(kGatewayAddress, gateway->AsHandler());
  }
  bench::PaymentFolder folder{kMid, kKeyPhrase, kGatewayAddress};
  const std::string& directory = folder.path();
  std::unique_ptr<testgw::PaymentGateway> gateway;
  std::unique_ptr<testgw::TestGateway> server;
};

World& TheWorld() {
  static World world;
  return world;
}

// php_bench.php as a co-process: one request line in, one line of nanoseconds out.
class Php {
 public:
  Php() {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) Die("pipe failed");
    const std::string registry = "com.registry_file=" + TheWorld().directory + "registry.reg";
    const std::string extension = std::string("extension=") + PHP_EXTENSION_PATH;
    pid_ = fork();
    if (pid_ < 0) Die("fork failed");
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      execl(PHP_BINARY_PATH, PHP_BINARY_PATH, "-d", extension.c_str(), "-d", registry.c_str(),
            PHP_BENCH_SCRIPT, kMid, kPgid, kKeyPhrase, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    to_ = fdopen(toChild[1], "w");
    from_ = fdopen(fromChild[0], "r");
    if (ReadLine() != "ready") Die("PHP did not start");
  }
  ~Php() {
    std::fclose(to_);
    std::fclose(from_);
    waitpid(pid_, nullptr, 0);
  }

  // Seconds that `count` calls of `what` took inside PHP.
  double Run(const char* what, int64_t count) {
    std::fprintf(to_, "%s %lld\n", what, static_cast<long long>(count));
    std::fflush(to_);
    const std::string line = ReadLine();
    if (line.empty()) Die("PHP stopped");
    return std::stod(line) / 1e9;
  }

 private:
  std::string ReadLine() {
    char line[64];
    if (!std::fgets(line, sizeof line, from_)) return "";
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

Php& ThePhp() {
  static Php php;
  return php;
}

// Seconds per iteration of each benchmark, for the ratios.
std::map<std::string, double> perIteration;

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void InvokeCxx(benchmark::State& state) {
  TheWorld();
  bench::CardPayment payment;
  int32_t handle = payment.Initialize();
  const double start = ThreadCpuSeconds();
  for (auto _ : state) benchmark::DoNotOptimize(payment.Call(u"GetResult", handle, {"resultcode"}));
  perIteration["InvokeCxx"] =
      (ThreadCpuSeconds() - start) / static_cast<double>(state.iterations());
  payment.Call(u"Destroy", handle);
}

// Batches of calls, each batch timed by PHP itself.
void InvokePhp(benchmark::State& state) {
  constexpr int64_t kBatch = 1000;
  double total = 0;
  while (state.KeepRunningBatch(kBatch)) {
    const double seconds = ThePhp().Run("invoke", kBatch);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  perIteration["InvokePhp"] = total / static_cast<double>(state.iterations());
}

void PaymentCxx(benchmark::State& state) {
  TheWorld();
  bench::CardPayment payment;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (const std::string failure = payment.Pay(kMerchant); !failure.empty()) Die(failure);
  perIteration["PaymentCxx"] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
}

void PaymentPhp(benchmark::State& state) {
  TheWorld();
  double total = 0;
  for (auto _ : state) {
    const double seconds = ThePhp().Run("pay", 1);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  perIteration["PaymentPhp"] = total / static_cast<double>(state.iterations());
}

void PrintRatio(const char* what, const std::string& php, const std::string& cxx) {
  if (!perIteration.count(php) || !perIteration.count(cxx)) return;
  std::printf("%-40s PHP %12.0f ns, C++ %12.0f ns, PHP / C++ %.2f\n", what,
              perIteration[php] * 1e9, perIteration[cxx] * 1e9,
              perIteration[php] / perIteration[cxx]);
}

BENCHMARK(InvokeCxx);
BENCHMARK(InvokePhp)->UseManualTime();
BENCHMARK(PaymentCxx)->UseRealTime()->MinTime(2);
BENCHMARK(PaymentPhp)->UseManualTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatio("one call by name (CPU time)", "InvokePhp", "InvokeCxx");
  PrintRatio("one formpay with Ack (time on the clock)", "PaymentPhp", "PaymentCxx");
  return 0;
}
