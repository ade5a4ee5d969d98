// paydemo [--address A] [--keep] [--logs]: one round of payments against the test gateway on
// loopback. Installs a copy of the payment module in a temporary directory with the keys of a
// merchant and of the gateway beside it, registers it into a registry store of its own, serves
// the payment gateway on A (127.0.70.1 unless given; it must lie in 127.0.0.0/8), and runs what
// a merchant's pages would, through the object created by its ProgID: a card payment that is
// acknowledged, its cancellation, an inquiry about it, and a payment whose acknowledgement
// fails and is cancelled at the gateway. Prints every result, what the gateway saw and a
// summary; --logs adds the transaction logs step by step, --keep leaves the directory.
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/base.h"
#include "keymaker.h"
#include "orvpay41/gateway_configuration.h"
#include "orvpay41/redaction.h"
#include "orvpay41/security.h"
#include "payment_object.h"
#include "testgateway/payment_gateway.h"
#include "testgateway/test_gateway.h"
#include "text/cp949.h"

namespace {

namespace fs = std::filesystem;
using paydemo::PaymentObject;

constexpr char kMid[] = "demoshop01";
constexpr char kPgid[] = "DEMOPG0001";
constexpr char kKeyPhrase[] = "demo key phrase";
// What the buyer's browser seals for the gateway in a real shop.
constexpr char kCardBlock[] =
    "CardNumber: 4111111111111111\r\nCardExpire: 0312\r\nCardQuota: 00\r\n";

struct Card {
  std::string sessionKey, encrypted;
};

constexpr char kUsage[] =
    "usage: paydemo [--address 127.x.y.z] [--keep] [--logs]\n"
    "Runs a round of payments between a temporary copy of the payment module and the test\n"
    "gateway on the address (127.0.70.1 unless given). --keep leaves the module's folder with\n"
    "its keys and logs; --logs prints the transaction logs of each step.\n";

void Heading(const std::string& text) { std::printf("\n== %s\n", text.c_str()); }

// One transaction of the demo, for the summary and the logs.
struct Step {
  std::string title;
  std::string type;
  int handle = 0;
  std::string outcome;
  std::string tid;
};

void PrintResults(PaymentObject& object, int handle, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    std::printf("   %-12s %s\n", name.c_str(),
                orv::RedactedValue(name, object.GetResult(handle, name)).c_str());
}

void SetMerchant(PaymentObject& object, int handle) {
  object.SetField(handle, "mid", kMid);
  object.SetField(handle, "pgid", kPgid);
  object.SetField(handle, "admin", kKeyPhrase);
  object.SetField(handle, "uip", "127.0.0.1");
}

// A card payment as a shop's order page starts it; returns the handle.
int StartPayment(PaymentObject& object, const Card& card, const std::string& price) {
  const int handle = object.Initialize();
  object.SetActionType(handle, "securepay");
  SetMerchant(object, handle);
  for (const auto& [name, value] :
       {std::pair<const char*, std::string>{"url", "http://127.0.0.1/shop/order"},
        {"price", price}, {"currency", "WON"}, {"paymethod", "Card"},
        {"goodname", "한국어 입문서"}, {"buyername", "홍길동"},
        {"buyertel", "010-0000-0000"}, {"buyeremail", "buyer@example.com"},
        {"sessionkey", card.sessionKey}, {"encrypted", card.encrypted}})
    object.SetField(handle, name, value);
  object.StartAction(handle);
  return handle;
}

std::string ResultOf(PaymentObject& object, int handle) {
  return "result " + object.GetResult(handle, "resultcode") + " " +
         object.GetResult(handle, "resultmsg");
}

// An action on an earlier transaction: cancel or confirm.
Step RunOnTid(PaymentObject& object, const std::string& title, const std::string& type,
              const std::string& tid) {
  Heading(title);
  const int handle = object.Initialize();
  object.SetActionType(handle, type);
  SetMerchant(object, handle);
  object.SetField(handle, "tid", tid);
  object.SetField(handle, "msg", "demo " + type);
  object.StartAction(handle);
  PrintResults(object, handle, {"resultcode", "resultmsg", "tid", "pgcanceldate"});
  Step step{title, type, handle, ResultOf(object, handle), tid};
  object.Destroy(handle);
  return step;
}

Step RunPayment(PaymentObject& object, const Card& card, const std::string& title,
                const std::string& price) {
  const std::vector<std::string> results = {"resultcode", "resultmsg",  "tid",
                                            "authcode",   "cardnumber", "pgauthdate"};
  Heading(title);
  const int handle = StartPayment(object, card, price);
  PrintResults(object, handle, results);
  Step step{title, "securepay", handle, ResultOf(object, handle), ""};
  const std::string ack = object.Ack(handle);
  std::printf("   Ack -> %s\n", ack.c_str());
  step.outcome += ", Ack " + ack;
  if (ack != "SUCCESS") {
    PrintResults(object, handle, results);
    step.outcome += ", then " + ResultOf(object, handle);
  }
  step.tid = object.GetResult(handle, "tid");
  object.Destroy(handle);
  return step;
}

// The steps of the demo: every call goes through the payment object.
std::vector<Step> RunSteps(PaymentObject& object, const Card& card) {
  std::vector<Step> steps;
  steps.push_back(RunPayment(object, card, "1. securepay of 1000 WON, then Ack", "1000"));
  const std::string tid = steps.back().tid;
  steps.push_back(RunOnTid(object, "2. cancel of that payment", "cancel", tid));
  steps.push_back(RunOnTid(object, "3. confirm (inquiry) of that payment", "confirm", tid));
  steps.push_back(
      RunPayment(object, card,
                 "4. securepay whose acknowledgement fails (the gateway echoes a wrong Ack)",
                 testgw::PriceOf(testgw::Scenario::WrongEcho)));
  return steps;
}

void PrintGateway(const testgw::PaymentGateway& gateway) {
  Heading("what the gateway saw");
  for (const testgw::Exchange& exchange : gateway.Exchanges()) {
    const bool ack = exchange.kind == "Ack";
    const std::string answer =
        ack ? (exchange.scenario == testgw::Scenario::WrongEcho ? "a wrong echo" : "the echo")
            : exchange.resultCode.empty() ? "nothing" : "result code " + exchange.resultCode;
    std::printf("   port %-5u %-12s %-40s signature %-8s answered %s\n", exchange.port,
                exchange.kind.c_str(), exchange.tid.c_str(),
                ack ? "-" : exchange.signatureVerified ? "verified" : "BAD", answer.c_str());
  }
}

// The lines a step's transaction wrote (its handle is in each), from the logs of its action
// type, in UTF-8 without the CR of the line ends: the logs are in code page 949 with CR LF.
std::string LogLinesOf(const std::string& directory, const Step& step) {
  const std::string prefix = "ORV" + step.type + "_" + kMid + "_";
  const std::string handle = base::Format("<%08d>", step.handle);
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory + "log"))
    if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::string lines;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find(handle) != std::string::npos) lines += "   " + line + "\n";
    }
  }
  return text::Cp949ToUtf8(lines);
}

void PrintLogs(const std::string& directory, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    Heading("log of " + step.title);
    std::fputs(LogLinesOf(directory, step).c_str(), stdout);
  }
}

void PrintSummary(const std::vector<Step>& steps, const testgw::PaymentGateway& gateway,
                  const std::string& directory, bool keep, bool logs) {
  Heading("summary");
  const std::vector<testgw::Exchange> netCancels = gateway.ExchangesOf("TXNetCancel");
  for (const Step& step : steps) {
    std::string outcome = step.outcome;
    for (const testgw::Exchange& cancel : netCancels)
      if (!step.tid.empty() && cancel.tid == step.tid)
        outcome += ", network cancel answered " + cancel.resultCode;
    std::printf("   %s: %s\n", step.title.c_str(), outcome.c_str());
  }
  if (keep)
    std::printf("   logs: %slog/ (kept, with the module, its keys and its registry store)\n",
                directory.c_str());
  else
    std::printf("   logs: removed with the module folder; --keep keeps them\n");
  if (!logs) std::printf("   --logs prints each step's log lines\n");
  std::printf("   next: README \"Your first payment page\" installs the module and serves it"
              " payments with testgateway --payment\n");
}

// What comreg does: the module's own DllRegisterServer, into the store named by the
// environment.
void RegisterModule(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw std::runtime_error(std::string("cannot load the module: ") + dlerror());
  const auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
  const HRESULT hr = registerServer ? registerServer() : E_FAIL;
  dlclose(module);
  if (hr != S_OK) throw std::runtime_error("cannot register the module");
}

std::string MakeModuleDirectory(const std::string& address) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/paydemo-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  const std::string directory = pattern + "/";
  std::string error;
  if (!orvkeys::MakeGatewayKeys(directory, error) ||
      !orvkeys::MakeMerchantKeys(directory, kMid, kKeyPhrase, error))
    throw std::runtime_error(error);
  fs::create_directory(directory + "log");
  fs::copy_file(ORVPAY41_MODULE_PATH, directory + "liborvpay41.so");
  setenv("COM_REGISTRY_FILE", (directory + "registry.reg").c_str(), 1);
  RegisterModule(directory + "liborvpay41.so");
  std::ofstream(directory + orv::kGatewayOverrideFile)
      << "primary = " << address << "\nfirst_backup = " << address
      << "\nsecond_backup = " << address << "\ntest = " << address << "\n";
  return directory;
}

Card SealCard(const std::string& directory) {
  orv::EvpPkeyPtr gatewayKey;
  Card card;
  if (orv::ReadGatewayCertificate(directory + "key/pgcert.pem", gatewayKey) != 1 ||
      orv::SealRequestData(gatewayKey.get(), kCardBlock, card.sessionKey, card.encrypted) != 1)
    throw std::runtime_error("cannot seal the card data");
  return card;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.70.1";
  bool keep = false;
  bool logs = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--address" && i + 1 < argc) {
      address = argv[++i];
    } else if (argument == "--keep") {
      keep = true;
    } else if (argument == "--logs") {
      logs = true;
    } else if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "paydemo: %s '%s'\n",
                   argument == "--address" ? "an address must follow" : "unknown argument",
                   argument.c_str());
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // Checked before anything is made, so that a mistyped address leaves nothing behind.
  if (const std::string problem = testgw::AddressProblem(address); !problem.empty()) {
    std::fprintf(stderr, "paydemo: --address '%s' %s\n", address.c_str(), problem.c_str());
    return 2;
  }
  std::string directory;
  try {
    directory = MakeModuleDirectory(address);
    std::printf("module folder %s (%s), gateway on %s\n", directory.c_str(),
                keep ? "kept at the end" : "removed at the end unless --keep", address.c_str());
    testgw::PaymentGateway gateway(directory);
    std::vector<Step> steps;
    {
      testgw::TestGateway server(address, gateway.AsHandler());
      PaymentObject object;
      steps = RunSteps(object, SealCard(directory));
    }
    PrintGateway(gateway);
    if (logs) PrintLogs(directory, steps);
    PrintSummary(steps, gateway, directory, keep, logs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "paydemo: %s\n", e.what());
    if (!directory.empty() && !keep) fs::remove_all(directory);
    return 1;
  }
  if (!keep) fs::remove_all(directory);
  return 0;
}
