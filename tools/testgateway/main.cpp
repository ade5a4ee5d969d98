// testgateway [--payment DIR] [ADDRESS [REPLY]]: serves the gateway's five ports on ADDRESS (a
// loopback address, 127.0.0.1 when not given) until interrupted.
//
// With --payment it is a payment gateway: it serves payments with the keys that orvkeys wrote
// below DIR (gateway/pgpriv.pem, gateway/<mid>/mpub.pem) and prints one line per exchange.
// Without it every request is printed and answered with REPLY when given, otherwise with its
// own bytes, which is also how the gateway answers an acknowledgement.
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "payment_gateway.h"
#include "test_gateway.h"

namespace {

std::mutex printMutex;

void Print(const testgw::Request& request) {
  std::lock_guard lock(printMutex);
  std::printf("port %u connection %d request %d (%zu bytes):\n%s\n", request.port,
              request.connection, request.sequence, request.body.size(), request.body.c_str());
  std::fflush(stdout);
}

void PrintExchange(const testgw::Exchange& exchange) {
  std::printf("port %u connection %d: %s mid=%s tid=%s result=%s\n", exchange.port,
              exchange.connection, exchange.kind.empty() ? "(unreadable)" : exchange.kind.c_str(),
              exchange.mid.c_str(), exchange.tid.c_str(),
              exchange.resultCode.empty() ? "(none)" : exchange.resultCode.c_str());
}

// Prints the exchanges not printed yet. Connections are served at once, so the newest exchange
// need not be the caller's: each is printed once, in the order the gateway recorded them.
void PrintNewExchanges(const testgw::PaymentGateway& payments, size_t& printed) {
  std::lock_guard lock(printMutex);
  const auto exchanges = payments.Exchanges();
  for (; printed < exchanges.size(); ++printed) PrintExchange(exchanges[printed]);
  std::fflush(stdout);
}

int Usage(int status) {
  std::fprintf(status == 0 ? stdout : stderr,
               "usage: testgateway [--payment DIR] [ADDRESS [REPLY]]\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) return Usage(0);
  std::string paymentKeys;
  if (!args.empty() && args[0] == "--payment") {
    if (args.size() < 2) return Usage(2);
    paymentKeys = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() > (paymentKeys.empty() ? 2u : 1u)) return Usage(2);
  const std::string address = !args.empty() ? args[0] : "127.0.0.1";
  const bool fixedReply = args.size() > 1;
  const std::string reply = fixedReply ? args[1] : "";

  // The signals are taken by sigwait below, so every thread the gateway starts must block them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    std::unique_ptr<testgw::PaymentGateway> payments;
    size_t printed = 0;  // guarded by printMutex
    testgw::Handler handler = [&](const testgw::Request& request) {
      Print(request);
      return testgw::Reply(fixedReply ? reply : request.body);
    };
    if (!paymentKeys.empty()) {
      payments = std::make_unique<testgw::PaymentGateway>(paymentKeys);
      handler = [&payments, &printed](const testgw::Request& request) {
        testgw::Answer answer = (*payments)(request);
        PrintNewExchanges(*payments, printed);
        return answer;
      };
    }
    testgw::TestGateway gateway(address, handler);
    std::printf("test gateway on %s, ports 9102 9004 9200 9400 36000%s\n", address.c_str(),
                payments ? ", serving payments" : "");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
