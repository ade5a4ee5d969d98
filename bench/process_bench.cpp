// Payments from 1, 4 and 16 processes paying at once through one module folder, as a web
// server's worker processes do, against the test gateway in this program on loopback; and
// what the kernel gives such processes: 1, 4 and 16 processes (and as many threads of one
// process) appending lines to one file, each through a descriptor of its own and flushed
// (fdatasync) before the next.
//
// The paying processes are this program again (--payer): each makes one payment untimed (its
// keys loaded), waits for the start, pays kPaymentsPerProcess times on one thread and tells
// its figures, which thread_time.h splits. The time of an iteration runs from the start to the
// last process's end. The summary prints each figure against its one-process figure of the
// same run, as medians over repetitions:
//   process_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
//
// The module folder lies below $TMPDIR (/tmp when unset): point it at the disk the logs would
// live on.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acknowledgement.h"
#include "driver.h"
#include "median_reporter.h"
#include "payment_folder.h"
#include "sys/sys.h"
#include "testgateway/payment_gateway.h"
#include "testgateway/test_gateway.h"
#include "thread_time.h"

extern char** environ;

namespace {

constexpr char kMid[] = "procbench1";
constexpr char kPgid[] = "PROCBENCH0";  // with the merchant ID, 20 bytes: a whole TID
constexpr char kKeyPhrase[] = "phrase";
constexpr char kGatewayAddress[] = "127.98.1.1";
constexpr int kPaymentsPerProcess = 40;
constexpr int kLinesPerWriter = 200;

using bench::Die;
using Clock = std::chrono::steady_clock;

// ---- A paying process ---------------------------------------------------------------------

// The figures a payer tells, one line: payments made and its ThreadTime over them.
std::string FiguresLine(int payments, const bench::ThreadTime& t) {
  char line[256];
  std::snprintf(line, sizeof line, "%d %ld %ld %ld %ld %ld %ld %ld\n", payments, t.wallNs, t.cpuNs,
                t.cpuWaitNs, t.flushNs, t.lockNs, t.flushes, t.fdatasyncNs);
  return line;
}

bool ParseFigures(const std::string& line, int& payments, bench::ThreadTime& t) {
  return std::sscanf(line.c_str(), "%d %ld %ld %ld %ld %ld %ld %ld", &payments, &t.wallNs,
                     &t.cpuNs, &t.cpuWaitNs, &t.flushNs, &t.lockNs, &t.flushes,
                     &t.fdatasyncNs) == 8;
}

bool Pay(const bench::CardFields& card, int handle) {
  orv::Transaction t(handle);
  card.Fill(t);
  orv::StartAction(t);
  return orv::RunAcknowledgement(t) == 1;
}

// --payer FOLDER INDEX: "ready" once warm, then on a byte from standard input the payments,
// then its figures.
int RunPayer(const std::string& folder, int index) {
  const bench::CardFields card(folder, kMid, kPgid, kKeyPhrase);
  // A TID ends with the handle's last three digits: those of the payers of one run differ.
  int handle = 1000 + index * (kPaymentsPerProcess + 1);
  if (!Pay(card, handle++)) Die("the first payment failed");
  sys::WriteAll(STDOUT_FILENO, "ready\n");
  char go = 0;
  if (::read(STDIN_FILENO, &go, 1) != 1) return 1;
  const bench::ThreadTime start = bench::ThisThreadTime();
  int paid = 0;
  for (int i = 0; i < kPaymentsPerProcess; ++i) paid += Pay(card, handle++);
  sys::WriteAll(STDOUT_FILENO, FiguresLine(paid, bench::ThisThreadTime() - start));
  return paid == kPaymentsPerProcess ? 0 : 1;
}

// ---- The paying processes, from the benchmark's side --------------------------------------

// A paying process: this program with --payer.
class Payer {
 public:
  Payer(const std::string& folder, int index) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
      Die("pipe failed");
    input_.emplace(toChild[1]);
    output_.emplace(fromChild[0]);
    const sys::Descriptor childInput(toChild[0]), childOutput(fromChild[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childInput.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childOutput.Get(), STDOUT_FILENO);
    std::string self = "/proc/self/exe", mode = "--payer", where = folder,
                number = std::to_string(index);
    char* argv[] = {self.data(), mode.data(), where.data(), number.data(), nullptr};
    const int spawned = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) Die("cannot start a payer");
  }

  ~Payer() {
    input_.reset();  // a payer still waiting for the start ends
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  Payer(const Payer&) = delete;
  Payer& operator=(const Payer&) = delete;

  std::string ReadLine() const {
    std::string line;
    char c = 0;
    while (::read(output_->Get(), &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  void Start() const { sys::WriteAll(input_->Get(), "g"); }

 private:
  pid_t pid_ = -1;
  std::optional<sys::Descriptor> input_, output_;
};

struct World {
  World() : gateway(folder.path()), server(kGatewayAddress, gateway.AsHandler()) {}
  bench::PaymentFolder folder{kMid, kKeyPhrase, kGatewayAddress};
  testgw::PaymentGateway gateway;
  testgw::TestGateway server;
};

World* world = nullptr;

void SetTimeCounters(benchmark::State& state, const bench::ThreadTime& spent, double payments) {
  const auto perPayment = [payments](int64_t ns) {
    return static_cast<double>(ns) / 1e6 / payments;
  };
  state.counters["payment_ms"] = perPayment(spent.wallNs);
  state.counters["cpu_ms"] = perPayment(spent.cpuNs);
  state.counters["cpu_wait_ms"] = perPayment(spent.cpuWaitNs);
  state.counters["flush_ms"] = perPayment(spent.flushNs);
  state.counters["lock_ms"] = perPayment(spent.lockNs);
  state.counters["rest_ms"] = perPayment(spent.RestNs());
  state.counters["flushes"] = static_cast<double>(spent.flushes) / payments;
  state.counters["fdatasync_ms"] = perPayment(spent.fdatasyncNs);
}

void Processes(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  bench::ThreadTime spent;
  int64_t payments = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Payer>> payers;
    for (int i = 0; i < count; ++i)
      payers.push_back(std::make_unique<Payer>(world->folder.path(), i));
    for (const auto& payer : payers)
      if (payer->ReadLine() != "ready") Die("a payer did not get ready");
    const auto start = Clock::now();
    for (const auto& payer : payers) payer->Start();
    for (const auto& payer : payers) {
      int paid = 0;
      bench::ThreadTime figures;
      if (!ParseFigures(payer->ReadLine(), paid, figures) || paid != kPaymentsPerProcess)
        Die("a payer failed");
      spent += figures;
      payments += paid;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(payments);
  SetTimeCounters(state, spent, static_cast<double>(payments));
}

// ---- What the kernel gives: lines flushed one by one ----------------------------------------

// One writer: its own descriptor of `path`, kLinesPerWriter lines each flushed. Only system
// calls, so that the child of a process with threads may run it.
bool WriteFlushedLines(const char* path) {
  const sys::Descriptor fd(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640));
  static constexpr char kLine[] =
      "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"
      "890123456789\n";
  for (int i = 0; i < kLinesPerWriter; ++i)
    if (!sys::WriteAll(fd.Get(), kLine) || ::fdatasync(fd.Get()) != 0) return false;
  return true;
}

std::string FlushFile() { return world->folder.path() + "log/flush-bench.log"; }

void FlushProcesses(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = FlushFile();
  for (auto _ : state) {
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) Die("pipe failed");
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
      const pid_t child = ::fork();
      if (child == 0) {
        // Only calls that are safe in the child of a process with threads.
        char byte = 0;
        ::close(go[1]);
        if (::read(go[0], &byte, 1) != 0) _exit(1);
        _exit(WriteFlushedLines(path.c_str()) ? 0 : 1);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    const auto start = Clock::now();
    ::close(go[1]);  // the start: every child reads the end of the pipe
    for (const pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("a writer failed");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * count * kLinesPerWriter);
}

void FlushThreads(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = FlushFile();
  for (auto _ : state) {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
      threads.emplace_back([&] {
        if (!WriteFlushedLines(path.c_str())) Die("a writer failed");
      });
    for (std::thread& thread : threads) thread.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * count * kLinesPerWriter);
}

BENCHMARK(Processes)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->MinTime(2);
BENCHMARK(FlushProcesses)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->MinTime(1);
BENCHMARK(FlushThreads)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->MinTime(1);

// The usual table, then a summary of medians over the repetitions.
class RatioReporter : public bench::MedianReporter {
 public:
  void PrintSummary() const {
    PrintTimeSplit("payments per second, against 1 process; a payment's time in its process, ms:",
                   "processes", "Processes", {1, 4, 16},
                   [this](const std::string& name, int) { return Median(name + "payment_ms"); });
    for (const char* writers : {"FlushProcesses", "FlushThreads"}) {
      const double single = Median(std::string(writers) + "/1 items_per_second");
      if (single <= 0) continue;
      std::printf("\n%s: lines flushed one by one into one file, per second, against 1:\n",
                  writers);
      for (const int n : {1, 4, 16}) {
        const double rate = Median(std::string(writers) + "/" + std::to_string(n) +
                                   " items_per_second");
        if (rate > 0) std::printf("  %2d: %9.0f/s  %5.2fx\n", n, rate, rate / single);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--payer") == 0)
    return RunPayer(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  World theWorld;
  world = &theWorld;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
}
