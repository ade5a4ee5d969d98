// Whole payment transactions (securepay, then its Ack) against the in-process test gateway on
// loopback, with 1, 2, 4 and 8 client threads, and the parts of one transaction measured on their own
// in the same run: the cryptography of both sides, the log's flushed lines, the approval
// journal's work (signing the withdrawal, its two flushed records), and the network exchange
// with canned messages of the same sizes. Prints each part's share of a transaction's time at
// the end, what the journal adds to a payment without it, and for each thread count its
// throughput against one thread's, measured in the same run, and where a payment's time goes
// on its thread (thread_time.h): on a CPU, waiting for one, waiting for a flush, waiting for a
// lock, and the rest (the gateway's answers over the network).
//
// The disk's flush time moves with everything else on the machine: compare thread counts
// within one run, repeated in random order, e.g.
//   transaction_bench --benchmark_filter='^Transaction' --benchmark_repetitions=3
//                     --benchmark_enable_random_interleaving=true
// (the summary takes each figure's median over the repetitions).
//
// The log goes to a directory below $TMPDIR (/tmp when unset): point it at the disk the logs
// would live on, since each line is flushed to disk before the next step.
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "acknowledgement.h"
#include "driver.h"
#include "journal.h"
#include "median_reporter.h"
#include "payment_folder.h"
#include "security_steps.h"
#include "text.h"
#include "testgateway/payment_gateway.h"
#include "testgateway/test_gateway.h"
#include "thread_time.h"
#include "transaction.h"

namespace {

namespace fs = std::filesystem;
using orv::EvpPkeyPtr;

constexpr char kMid[] = "benchshop01";
constexpr char kPgid[] = "PG0000000";  // with the merchant ID, 20 bytes: a whole TID
constexpr char kKeyPhrase[] = "phrase";
constexpr char kGatewayAddress[] = "127.98.0.1";
constexpr char kEchoAddress[] = "127.98.0.2";

EvpPkeyPtr ReadPem(const std::string& path, bool isPublic) {
  const orv::Bio file(BIO_new_file(path.c_str(), "r"));
  return EvpPkeyPtr(isPublic ? PEM_read_bio_PUBKEY(file.get(), nullptr, nullptr, nullptr)
                             : PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
}

using bench::Die;

// The module directory, the gateway, and one transaction's messages as samples for the parts.
struct World {
  World() {
    if (orv::ReadGatewayCertificate(directory + "key/pgcert.pem", gatewayPublic) != 1) Die("cert");
    gatewayPrivate = ReadPem(directory + "gateway/pgpriv.pem", false);
    merchantPublic = ReadPem(directory + "gateway/" + kMid + "/mpub.pem", true);
    orv::TransactionFields fields;
    fields.moduleDirectory = directory;
    fields.mid = kMid;
    fields.admin = kKeyPhrase;
    if (orv::LoadMerchantKey(fields, merchantPrivate) != 1) Die("merchant key");

    gateway = std::make_unique<testgw::PaymentGateway>(directory);
    server = std::make_unique<testgw::TestGateway>(kGatewayAddress, gateway->AsHandler());
    Sample();
  }

  // One transaction of every kind the benchmark runs, kept as the parts' material.
  void Sample() {
    orv::Transaction t(nextHandle++);
    Fill(t);
    orv::StartAction(t);
    if (t.fields.resultcode != "00") Die("the sample was not approved: " + t.fields.resultmsg);
    approval.emplace(orv::ApprovalOf(t.fields, t.action->netCancelKind));
    if (orv::RunAcknowledgement(t) != 1)
      Die("the sample transaction failed: " + t.fields.resultmsg);
    request = t.fields.requestMessage;
    reply = t.fields.replyMessage;
    decrypted = t.fields.decryptedReply;
    ack = "Ack:" + t.fields.tid;
    const std::string log = ReadLog();
    for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
      logLines.push_back(log.substr(at, end - at));
  }

  std::string ReadLog() const {
    std::string text;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory + "log")) {
      if (entry.path().extension() != ".log") continue;
      std::ifstream file(entry.path(), std::ios::binary);
      text.append(std::istreambuf_iterator<char>(file), {});
    }
    return text;
  }

  void Fill(orv::Transaction& t) const { card.Fill(t); }

  bench::PaymentFolder folder{kMid, kKeyPhrase, kGatewayAddress};
  const std::string& directory = folder.path();
  bench::CardFields card{directory, kMid, kPgid, kKeyPhrase};
  EvpPkeyPtr gatewayPublic, gatewayPrivate, merchantPublic, merchantPrivate;
  std::unique_ptr<testgw::PaymentGateway> gateway;
  std::unique_ptr<testgw::TestGateway> server;
  std::string request, reply, decrypted, ack;
  std::optional<orv::Approval> approval;
  std::vector<std::string> logLines;
  std::atomic<int> nextHandle = 1000;  // three digits end every TID
};

World* world = nullptr;

std::string Item(std::string_view text, std::string_view name) {
  std::string value = orv::GetItemValue(text, name, "\r\n", ":");
  value.erase(value.find_last_not_of(" \t\r\n") + 1);
  return value;
}

// The counters split a payment's time on its thread, in ms per payment (see thread_time.h).
void SetTimeCounters(benchmark::State& state, const bench::ThreadTime& spent) {
  const auto perPayment = [](int64_t ns) {
    return benchmark::Counter(static_cast<double>(ns) / 1e6, benchmark::Counter::kAvgIterations);
  };
  state.counters["cpu_ms"] = perPayment(spent.cpuNs);
  state.counters["cpu_wait_ms"] = perPayment(spent.cpuWaitNs);
  state.counters["flush_ms"] = perPayment(spent.flushNs);
  state.counters["lock_ms"] = perPayment(spent.lockNs);
  state.counters["rest_ms"] = perPayment(spent.RestNs());
  state.counters["flushes"] =
      benchmark::Counter(static_cast<double>(spent.flushes), benchmark::Counter::kAvgIterations);
  state.counters["fdatasync_ms"] = perPayment(spent.fdatasyncNs);
}

void Transaction(benchmark::State& state) {
  bench::ThreadTime spent;
  for (auto _ : state) {
    const bench::ThreadTime start = bench::ThisThreadTime();
    orv::Transaction t(world->nextHandle++);
    world->Fill(t);
    orv::StartAction(t);
    if (orv::RunAcknowledgement(t) != 1) state.SkipWithError("not acknowledged");
    spent += bench::ThisThreadTime() - start;
  }
  state.SetItemsProcessed(state.iterations());
  SetTimeCounters(state, spent);
}

// The module's side: sign the request, check and open the reply.
void CryptoModule(benchmark::State& state) {
  const std::string body = world->request.substr(0, world->request.rfind("Tail: "));
  const std::string signature = Item(world->reply, "Tail");
  const std::string sessionKey = Item(world->reply, "SessionKey");
  const std::string encrypted = Item(world->reply, "Encrypted");
  for (auto _ : state) {
    std::string requestSignature, plain;
    orv::SignText(world->merchantPrivate.get(), body, requestSignature);
    orv::VerifyReplySignature(world->gatewayPublic.get(), world->reply, signature);
    orv::OpenSealedReply(world->merchantPrivate.get(), sessionKey, encrypted, plain);
    benchmark::DoNotOptimize(plain);
  }
}

// The test gateway's side, which shares the machine: check the request, open the card data,
// seal the result block for the merchant and sign the reply.
void CryptoGateway(benchmark::State& state) {
  const size_t tail = world->request.rfind("Tail: ");
  const std::string body = world->request.substr(0, tail);
  const std::string signature = Item(world->request, "Tail");
  const std::string replyBody = world->reply.substr(0, world->reply.find("Tail"));
  for (auto _ : state) {
    std::string plain, sessionKey, encrypted, replySignature;
    orv::VerifySignature(world->merchantPublic.get(), body, signature);
    orv::OpenSealedReply(world->gatewayPrivate.get(), world->card.sessionKey(), world->card.encrypted(),
                         plain);
    orv::SealRequestData(world->merchantPublic.get(), world->decrypted, sessionKey, encrypted);
    orv::SignText(world->gatewayPrivate.get(), replyBody, replySignature);
    benchmark::DoNotOptimize(replySignature);
  }
}

// The transaction's log lines, each flushed to disk, into a file of the same directory.
void LogLines(benchmark::State& state) {
  orv::TransactionLog log;
  if (log.Open(world->directory + "log/ORVbench_" + kMid + ".log", 1) != 1)
    state.SkipWithError("cannot open the log");
  for (auto _ : state)
    for (const std::string& line : world->logLines) log.Write(orv::LogLevel::Info, line);
}

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// A payment with the journal and one without it, in turn in each iteration so that both meet
// the same load on the disk; the counters are each one's mean time.
void JournalCost(benchmark::State& state) {
  double with = 0, without = 0;
  for (auto _ : state) {
    for (const bool journalled : {true, false}) {
      const auto start = Clock::now();
      orv::Transaction t(world->nextHandle++);
      t.keepsJournal = journalled;
      world->Fill(t);
      orv::StartAction(t);
      if (orv::RunAcknowledgement(t) != 1)
        state.SkipWithError(("not acknowledged: " + t.fields.resultmsg).c_str());
      (journalled ? with : without) += Milliseconds(Clock::now() - start).count();
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["with_ms"] = with / n;
  state.counters["without_ms"] = without / n;
  state.counters["added_pct"] = 100 * (with - without) / without;
}

// What the journal does for one acknowledged payment: sign its withdrawal, flush the record that
// holds it before the request leaves and the record of its Ack.
void Journal(benchmark::State& state) {
  for (auto _ : state) {
    const orv::NetCancel cancel = orv::MakeNetCancel(*world->approval);
    const int64_t heldAt = orv::BootClock().ms;
    if (!orv::JournalHold(world->directory, cancel, orv::OriginOf(*world->approval),
                          orv::kDefaultAckLimitSeconds, heldAt) ||
        orv::JournalAcknowledged(world->directory, cancel.tid,
                                 heldAt + orv::kDefaultAckLimitSeconds * 1000) !=
            orv::AckRecord::Recorded)
      state.SkipWithError("the journal cannot be written");
  }
}

// The same exchange with canned messages of the same sizes: connect, request and reply,
// acknowledgement and echo, close.
void Network(benchmark::State& state) {
  testgw::TestGateway echo(kEchoAddress, [](const testgw::Request& request) {
    return request.body.starts_with("Ack:") ? testgw::Reply(request.body)
                                            : testgw::Reply(world->reply, testgw::Then::ReadNext);
  });
  const net::Session session;
  orv::GatewayConnection connection;
  connection.gateways = {kEchoAddress, kEchoAddress, kEchoAddress, kEchoAddress};
  for (auto _ : state) {
    std::string reply, echoed;
    if (connection.Connect() != 1 || connection.SendFrame(world->request) != 1 ||
        connection.ReceiveFrame(reply) != 1 || connection.SendFrame(world->ack) != 1 ||
        connection.ReceiveFrame(echoed) != 1)
      state.SkipWithError("exchange failed");
    connection.Close();
  }
}

BENCHMARK(Transaction)->ThreadRange(1, 8)->UseRealTime()->MinTime(3);
BENCHMARK(CryptoModule)->UseRealTime();
BENCHMARK(CryptoGateway)->UseRealTime();
BENCHMARK(LogLines)->UseRealTime()->MinTime(3);
BENCHMARK(Journal)->UseRealTime()->MinTime(3);
BENCHMARK(JournalCost)->UseRealTime()->MinTime(10);
BENCHMARK(Network)->UseRealTime()->MinTime(3);

// The usual table, then a summary of medians over the repetitions.
class ShareReporter : public bench::MedianReporter {
 public:
  void PrintSummary() const {
    PrintShares();
    PrintJournalCost();
    PrintThreads();
  }

 private:
  // Each part's share of one payment on one client thread.
  void PrintShares() const {
    const double whole = Median("Transaction/1 time");
    const double parts[] = {Median("CryptoModule/1 time"), Median("CryptoGateway/1 time"),
                            Median("LogLines/1 time"), Median("Journal/1 time"),
                            Median("Network/1 time")};
    if (whole <= 0 || std::find(std::begin(parts), std::end(parts), 0.0) != std::end(parts))
      return;
    std::printf("\none transaction (1 client thread): %.3f ms, %.0f per second\n", whole / 1e6,
                1e9 / whole);
    const char* names[] = {"crypto, module side", "crypto, test gateway side",
                           "log lines, each flushed", "approval journal",
                           "network exchange (loopback)"};
    double sum = 0;
    for (size_t i = 0; i < std::size(parts); ++i) {
      std::printf("  %-30s %6.1f%%\n", names[i], 100 * parts[i] / whole);
      sum += parts[i];
    }
    std::printf("  %-30s %6.1f%%\n", "rest (composing, parsing, ...)", 100 * (whole - sum) / whole);
    std::printf("  crypto of both sides together  %6.1f%%\n", 100 * (parts[0] + parts[1]) / whole);
  }

  void PrintJournalCost() const {
    const double with = Median("JournalCost/1 with_ms");
    const double without = Median("JournalCost/1 without_ms");
    if (with <= 0 || without <= 0) return;
    std::printf("\nthe approval journal adds %.1f%% to a payment without it (%.3f ms against "
                "%.3f ms, in turn in one run)\n",
                100 * (with - without) / without, with, without);
  }

  // Throughput against one thread's, and where a payment's time goes on its thread.
  void PrintThreads() const {
    PrintTimeSplit(
        "transactions per second, against 1 client thread; a payment's time on its thread, ms:",
        "threads", "Transaction", {1, 2, 4, 8},
        [this](const std::string& name, int threads) {
          return Median(name + "time") * threads / 1e6;
        });
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World theWorld;
  world = &theWorld;
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
}
