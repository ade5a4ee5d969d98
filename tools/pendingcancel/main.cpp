// pendingcancel: sends again the network cancels that the payment module could not deliver,
// from the pending file below its directory, and records each outcome there.
//
//   pendingcancel MODULE_DIRECTORY
//
// MODULE_DIRECTORY is where the payment module's file lives (its log/ and orvpay41.conf).
// Prints one line per cancel sent, "<outcome> <TID>", then a count. Exits 0 when nothing is
// left pending, 1 when a cancel is still pending or the file cannot be used, 2 on a usage
// error. Safe to run from cron: a run with nothing pending sends nothing.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "net/net.h"
#include "orvpay41/net_cancel.h"

namespace {

const char* OutcomeText(int code, std::string& buffer) {
  if (code == orv::kNetCancelled) return "CANCELED";
  if (code == orv::kNetCancelNoSuchTransaction) return "NO_SUCH_TRANSACTION";
  buffer = "FAIL(" + std::to_string(code) + ")";
  return buffer.c_str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pendingcancel MODULE_DIRECTORY\n");
    return 2;
  }
  std::string directory = argv[1];
  if (!directory.ends_with('/')) directory += '/';
  if (!std::filesystem::exists(orv::PendingCancelPath(directory))) {
    std::printf("pendingcancel: nothing pending\n");
    return 0;
  }
  const net::Session session;
  std::vector<orv::ResendOutcome> outcomes;
  const bool recorded = orv::ResendPendingCancels(directory, outcomes);
  int pending = 0;
  for (const orv::ResendOutcome& outcome : outcomes) {
    std::string buffer;
    std::printf("%s %s\n", OutcomeText(outcome.code, buffer), outcome.tid.c_str());
    if (outcome.code != orv::kNetCancelled && outcome.code != orv::kNetCancelNoSuchTransaction)
      ++pending;
  }
  std::printf("pendingcancel: %zu sent, %d still pending\n", outcomes.size(), pending);
  if (!recorded)
    std::printf("pendingcancel: cannot use %s\n", orv::PendingCancelPath(directory).c_str());
  return recorded && pending == 0 ? 0 : 1;
}
