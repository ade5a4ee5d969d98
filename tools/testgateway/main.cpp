// testgateway [--payment DIR] [ADDRESS [REPLY]]: serves the gateway's five ports on ADDRESS (a
// loopback address, 127.0.0.1 when not given) until interrupted.
//
// With --payment it is a payment gateway: it serves payments with the keys that orvkeys wrote
// below DIR (gateway/pgpriv.pem, gateway/<mid>/mpub.pem) and prints one line per exchange.
// Without it every request is printed and answered with REPLY when given, otherwise with its
// own bytes, which is also how the gateway answers an acknowledgement. Either way a request
// that cannot be read is printed with the reason.
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "payment_gateway.h"
#include "orvpay41/security.h"
#include "test_gateway.h"

namespace {

constexpr char kUsage[] =
    "usage: testgateway [ADDRESS [REPLY]]\n"
    "       testgateway --payment DIR [--ledger FILE] [ADDRESS]\n"
    "Serves the payment gateway's ports 9102, 9004, 9400 (each message framed by a four-byte\n"
    "big-endian length), 9200 and 36000 (unframed) on ADDRESS, a loopback address (127.0.0.1\n"
    "when not given), until interrupted.\n"
    "Without --payment it prints every request and answers it with REPLY, or with its own bytes.\n"
    "With --payment it serves payments with the keys that 'orvkeys gateway DIR' and\n"
    "'orvkeys merchant DIR ...' made, printing one line per exchange. A payment's price picks\n"
    "what happens: 9001 declines, 9002 echoes a wrong Ack, 9003 never echoes the Ack, 9004\n"
    "resets after approving, 9005 approves and closes without replying, 9006 signs its reply\n"
    "wrongly, 9007 seals its reply for the wrong key; any other price is approved.\n"
    "--ledger FILE appends one JSON line per approval, Ack and cancel to FILE.\n";

std::mutex printMutex;

void PrintLine(const std::string& line) {
  std::lock_guard lock(printMutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void PrintRequest(const testgw::Request& request) {
  PrintLine("port " + std::to_string(request.port) + " connection " +
            std::to_string(request.connection) + " request " + std::to_string(request.sequence) +
            " (" + std::to_string(request.body.size()) + " bytes):\n" + request.body);
}

void PrintUnreadable(uint16_t port, int connection, const std::string& reason) {
  PrintLine("port " + std::to_string(port) + " connection " + std::to_string(connection) +
            ": unreadable request: " + reason);
}

// Why the payment gateway refused a request, from what it recorded of it.
std::string RefusalReason(const testgw::Exchange& exchange, const std::string& keyDirectory) {
  if (exchange.kind.empty()) return "not a signed request of a known kind (no TelmarCash item)";
  if (exchange.signatureVerified) return "its sealed data cannot be opened with gateway/pgpriv.pem";
  const std::string key = "gateway/" + exchange.mid + "/mpub.pem";
  if (!orv::IsSafeMerchantId(exchange.mid) ||
      !std::filesystem::exists(keyDirectory + "/" + key))
    return "no merchant key " + key + " (orvkeys merchant " + keyDirectory + " MID ... makes it)";
  return "its signature does not verify with " + key;
}

struct ScenarioName {
  testgw::Scenario scenario;
  const char* name;
};

constexpr ScenarioName kScenarioNames[] = {
    {testgw::Scenario::Decline, "decline"},
    {testgw::Scenario::WrongEcho, "wrong Ack echo"},
    {testgw::Scenario::NoEcho, "no Ack echo"},
    {testgw::Scenario::ResetAfterReply, "reset after approving"},
    {testgw::Scenario::CloseWithoutReply, "close without reply"},
    {testgw::Scenario::BadSignature, "bad reply signature"},
    {testgw::Scenario::Undecryptable, "reply sealed for the wrong key"},
};

std::string ExchangeLine(const testgw::Exchange& exchange, const std::string& keyDirectory) {
  std::string line = "port " + std::to_string(exchange.port) + " connection " +
                     std::to_string(exchange.connection) + ": " +
                     (exchange.kind.empty() ? "(unknown)" : exchange.kind);
  if (!exchange.mid.empty()) line += " mid=" + exchange.mid;
  if (!exchange.tid.empty()) line += " tid=" + exchange.tid;
  for (const ScenarioName& row : kScenarioNames)
    if (row.scenario == exchange.scenario) line += " scenario=" + std::string(row.name);
  // An Ack is answered by its echo, not a result code.
  if (exchange.kind == "Ack") return line;
  line += " result=" + (exchange.resultCode.empty() ? "(none)" : exchange.resultCode);
  if (exchange.resultCode == testgw::kRefused)
    line += " refused: " + RefusalReason(exchange, keyDirectory);
  return line;
}

int Usage(int status) {
  std::fputs(kUsage, status == 0 ? stdout : stderr);
  return status;
}

// A word the command line does not allow, named, then the usage.
int Misuse(const std::string& what) {
  std::fprintf(stderr, "testgateway: %s\n", what.c_str());
  return Usage(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) return Usage(0);
  std::string paymentKeys;
  const bool payment = !args.empty() && args[0] == "--payment";
  if (payment) {
    if (args.size() < 2 || args[1].empty()) return Misuse("--payment takes the key folder");
    paymentKeys = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  std::string ledger;
  if (payment && !args.empty() && args[0] == "--ledger") {
    if (args.size() < 2 || args[1].empty()) return Misuse("--ledger takes the ledger file");
    ledger = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (!args.empty() && args[0].starts_with("-"))
    return Misuse("unknown option '" + args[0] + "'");
  if (args.size() > (payment ? 1u : 2u))
    return Misuse("'" + args[payment ? 1 : 2] + "' is one argument too many");
  const std::string address = !args.empty() ? args[0] : "127.0.0.1";
  const bool fixedReply = args.size() > 1;
  const std::string reply = fixedReply ? args[1] : "";
  if (const std::string problem = testgw::AddressProblem(address); !problem.empty()) {
    std::fprintf(stderr, "testgateway: '%s' %s\n", address.c_str(), problem.c_str());
    return 2;
  }

  // The signals are taken by sigwait below, so every thread the gateway starts must block them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    std::unique_ptr<testgw::PaymentGateway> payments;
    testgw::Handler handler = [&](const testgw::Request& request) {
      PrintRequest(request);
      return testgw::Reply(fixedReply ? reply : request.body);
    };
    if (payment) {
      payments = std::make_unique<testgw::PaymentGateway>(
          paymentKeys, [&paymentKeys](const testgw::Exchange& exchange) {
            PrintLine(ExchangeLine(exchange, paymentKeys));
          });
      if (!ledger.empty()) payments->KeepLedger(ledger);
      handler = payments->AsHandler();
    }
    testgw::TestGateway gateway(address, handler);
    gateway.SetUnreadableObserver(PrintUnreadable);
    PrintLine("test gateway on " + address + ", ports 9102 9004 9200 9400 36000" +
              (payment ? ", serving payments with the keys in " + paymentKeys : ""));
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "testgateway: %s\n", e.what());
    return 1;
  }
  return 0;
}
