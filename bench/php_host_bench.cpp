// A card payment through the demo shop's PHP code (PHP's CLI, one process, the COM class of
// the PHP extension) against the same payment through a C++ host calling the object by name,
// and one late-bound call (GetResult) through each. Both sides pay the in-process test gateway
// on loopback in the same run; the PHP side times its own loop, so PHP's start is not counted.
// Prints the ratios PHP / C++ at the end.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "com/com.h"
#include "connection.h"
#include "keymaker.h"
#include "payment_object.h"
#include "testgateway/payment_gateway.h"
#include "testgateway/test_gateway.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMid[] = "benchshop01";
constexpr char kPgid[] = "PG0000000";
constexpr char kKeyPhrase[] = "phrase";
constexpr char kGatewayAddress[] = "127.98.15.1";
// Each PHP process makes this many payments, and its reported time is divided by this count.
constexpr int kPhpBatch = 200;

void Die(const std::string& why) {
  std::fprintf(stderr, "php_host_bench: %s\n", why.c_str());
  std::exit(1);
}

// The module installed with its keys, registered in a store of its own, and the gateway.
struct World {
  // The order matters: keys, log folder, module copy and override file come first. Then the
  // registry variable is set before Register, and the gateway is built only after its keys exist.
  World() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/php-host-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Die("mkdtemp failed");
    directory = pattern + "/";
    std::string error;
    if (!orvkeys::MakeGatewayKeys(directory, error) ||
        !orvkeys::MakeMerchantKeys(directory, kMid, kKeyPhrase, error))
      Die(error);
    fs::create_directory(directory + "log");
    fs::copy_file(ORVPAY41_MODULE_PATH, directory + "liborvpay41.so");
    // Only the primary and test addresses are overridden, both pointing at the loopback gateway.
    std::ofstream(directory + orv::kGatewayOverrideFile)
        << "primary = " << kGatewayAddress << "\ntest = " << kGatewayAddress << "\n";
    registry = directory + "registry.reg";
    // Set before registering so the module's registration and every later COM lookup in this
    // process use this run's store.
    setenv("COM_REGISTRY_FILE", registry.c_str(), 1);
    Register(directory + "liborvpay41.so");
    gateway = std::make_unique<testgw::PaymentGateway>(directory);
    server = std::make_unique<testgw::TestGateway>(kGatewayAddress, gateway->AsHandler());
  }
  // The server is stopped before the directory holding its keys and logs is removed.
  ~World() {
    server.reset();
    fs::remove_all(directory);
  }

  static void Register(const std::string& path) {
    // RTLD_NOW makes unresolved symbols fail here instead of at the first call. The handle stays
    // open for the rest of the run.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto registerServer =
        module ? reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer")) : nullptr;
    if (!registerServer || registerServer() != S_OK) Die("cannot register the module");
  }

  // Nanoseconds per operation of `count` operations run by PHP.
  double RunPhp(const char* what, int count) const {
    // The shop's merchant values go to PHP through the environment, and the extension and registry
    // store through -d options. The adjacent string literals around the macros join at compile
    // time.
    const std::string command =
        "SHOP_MID=" + std::string(kMid) + " SHOP_PGID=" + kPgid + " SHOP_KEYPHRASE=" +
        kKeyPhrase + " php -d extension=" PHP_EXTENSION_PATH " -d com.registry_file=" +
        registry + " " PHP_HOST_SCRIPT " " + what + " " + std::to_string(count);
    // pclose as the deleter waits for PHP to exit when the pointer goes out of scope.
    std::unique_ptr<FILE, int (*)(FILE*)> php(popen(command.c_str(), "r"), pclose);
    double nanoseconds = 0;
    // The first number PHP prints is taken as the total nanoseconds for all operations.
    if (!php || std::fscanf(php.get(), "%lf", &nanoseconds) != 1) Die("php failed: " + command);
    // For example, 200 payments taking 400,000,000 ns give 2,000,000 ns per payment.
    return nanoseconds / count;
  }

  std::string directory, registry;
  std::unique_ptr<testgw::PaymentGateway> gateway;
  std::unique_ptr<testgw::TestGateway> server;
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_PaymentCpp(benchmark::State& state) {
  TheWorld();
  paydemo::PaymentObject object;
  for (auto _ : state) {
    // Each iteration takes a fresh handle and runs the page's whole cycle, from Initialize to
    // Destroy.
    const int handle = object.Initialize();
    object.SetActionType(handle, "formpay");
    for (const auto& [name, value] :
         {std::pair<const char*, const char*>{"mid", kMid}, {"pgid", kPgid},
          {"admin", kKeyPhrase}, {"uip", "127.0.0.1"}, {"url", "http://127.0.0.1/"},
          {"currency", "WON"}, {"paymethod", "Card"}, {"goodname", "제주 녹차 세트"},
          {"price", "12000"}, {"buyername", "홍길동"}, {"buyertel", "010-1234-5678"},
          {"buyeremail", "buyer@example.com"}, {"cardnumber", "4111111111111111"},
          {"cardexpm", "12"}, {"cardexpy", "30"}, {"cardquota", "00"},
          {"quotainterest", "0"}, {"authentification", "01"}})
      object.SetField(handle, name, value);
    object.StartAction(handle);
    // Ack is only called when resultcode is "00"; otherwise the result message ends the run.
    if (object.GetResult(handle, "resultcode") != "00" || object.Ack(handle) != "SUCCESS")
      Die("C++ payment failed: " + object.GetResult(handle, "resultmsg"));
    object.Destroy(handle);
  }
}
BENCHMARK(BM_PaymentCpp)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PaymentPhp(benchmark::State& state) {
  // One iteration is one PHP process making kPhpBatch payments. The manual time is its per-payment
  // figure in seconds, so PHP's start-up is not counted.
  for (auto _ : state) state.SetIterationTime(TheWorld().RunPhp("payment", kPhpBatch) / 1e9);
}
// Three iterations means three PHP processes, each one timing its own loop.
BENCHMARK(BM_PaymentPhp)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);

void BM_InvokeCpp(benchmark::State& state) {
  TheWorld();
  paydemo::PaymentObject object;
  const int handle = object.Initialize();
  // Sets a field once, so each GetResult in the loop asks for a name the handle holds.
  object.SetField(handle, "price", "12000");
  for (auto _ : state) benchmark::DoNotOptimize(object.GetResult(handle, "price"));
  object.Destroy(handle);
}
BENCHMARK(BM_InvokeCpp)->Unit(benchmark::kNanosecond);

void BM_InvokePhp(benchmark::State& state) {
  // Each PHP process makes 200000 calls, and the per-call figure becomes the iteration's time.
  for (auto _ : state) state.SetIterationTime(TheWorld().RunPhp("invoke", 200000) / 1e9);
}
BENCHMARK(BM_InvokePhp)->Unit(benchmark::kNanosecond)->UseManualTime()->Iterations(3);

// Keeps each benchmark's time per operation for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Converts to nanoseconds from the run's unit: 2000 in microseconds is 2000 / 1e6 * 1e9 =
    // 2,000,000 ns. Entries are keyed by function name, so a later repetition replaces an earlier
    // one.
    for (const Run& run : runs) nanoseconds_[run.run_name.function_name] =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    // Pairs each Php benchmark with its Cpp counterpart. A pair is skipped when a filter left
    // either side unrun.
    for (const char* what : {"Payment", "Invoke"}) {
      const auto php = nanoseconds_.find(std::string("BM_") + what + "Php");
      const auto cpp = nanoseconds_.find(std::string("BM_") + what + "Cpp");
      if (php != nanoseconds_.end() && cpp != nanoseconds_.end())
        std::printf("%-8s PHP / C++: %.2f (%.0f ns / %.0f ns)\n", what, php->second / cpp->second,
                    php->second, cpp->second);
    }
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Printed after all benchmarks have run, so every recorded time is available.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
