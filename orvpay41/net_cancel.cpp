#include "net_cancel.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "security.h"
#include "sys/sys.h"
#include "text.h"

namespace orv {

namespace {

constexpr std::string_view kPending = "PENDING";
constexpr std::string_view kSent = "SENT";
constexpr std::string_view kNoAddress = "-";

std::string Stamp() {
  const sys::LocalTime now = sys::Now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  return text;
}

std::string_view OutcomeWord(int code, std::string& buffer) {
  if (code == kNetCancelled) return "CANCELED";
  if (code == kNetCancelNoSuchTransaction) return "NO_SUCH_TRANSACTION";
  buffer = "FAIL(" + std::to_string(code) + ")";
  return buffer;
}

bool IsFinal(std::string_view outcome) {
  return outcome == "CANCELED" || outcome == "NO_SUCH_TRANSACTION";
}

// An spgip that is no address fails at connect time whatever it holds; "-" keeps the record's
// fields apart.
std::string_view RecordedAddress(const std::string& spgip) {
  const bool plain = !spgip.empty() && std::none_of(spgip.begin(), spgip.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ';
  });
  return plain ? std::string_view(spgip) : kNoAddress;
}

// Splits at the first `count` tabs; the rest of the line is the last field.
std::vector<std::string_view> SplitFields(std::string_view line, size_t count) {
  std::vector<std::string_view> fields;
  for (size_t i = 0; i < count; ++i) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return {};
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
}

bool AppendRecord(const std::string& moduleDirectory, const std::string& record) {
  sys::AppendFile file;
  return file.Open(PendingCancelPath(moduleDirectory)) && file.Append(record);
}

}  // namespace

int SendNetCancelOnce(const NetCancel& cancel, const GatewayAddresses& gateways) {
  GatewayConnection connection;
  connection.kind = cancel.kind;
  connection.subPgAddress = cancel.spgip;
  connection.testMode = cancel.testMode;
  connection.gateways = gateways;
  if (connection.Connect() != 1) return kNetCancelConnectFailed;
  if (connection.SendFrame(cancel.message) != 1) return kNetCancelSendFailed;
  std::string answer;
  if (connection.ReceiveFrame(answer) != 1) return kNetCancelReceiveFailed;
  // The answer is neither signature-checked nor opened: only its result code counts.
  return GetItemValue(answer, "ResultCode", "\r\n", ":") == "00" ? kNetCancelled
                                                                 : kNetCancelNoSuchTransaction;
}

std::string PendingCancelPath(const std::string& moduleDirectory) {
  return moduleDirectory + "log/ORVpendingcancel.rec";
}

bool AppendPendingCancel(const std::string& moduleDirectory, const NetCancel& cancel) {
  std::string message = Base64Encode(cancel.message);
  std::erase(message, '\n');
  const std::string record = std::string(kPending) + '\t' + Stamp() + '\t' +
                             std::to_string(static_cast<int>(cancel.kind)) + '\t' +
                             (cancel.testMode ? "1" : "0") + '\t' +
                             std::string(RecordedAddress(cancel.spgip)) + '\t' + message + '\t' +
                             cancel.tid + '\n';
  return AppendRecord(moduleDirectory, record);
}

std::vector<NetCancel> PendingCancels(std::string_view text) {
  std::vector<NetCancel> pending;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.starts_with(kPending)) {
      const auto f = SplitFields(line, 6);
      NetCancel cancel;
      if (f.size() != 7 || f[0] != kPending || Base64Decode(f[5], cancel.message) != 1)
        continue;
      cancel.kind = static_cast<ConnectionKind>(AsciiToInt(f[2]));
      cancel.testMode = f[3] == "1" ? 1 : 0;
      cancel.spgip = f[4] == kNoAddress ? "" : std::string(f[4]);
      cancel.tid = f[6];
      pending.push_back(std::move(cancel));
    } else if (line.starts_with(kSent)) {
      const auto f = SplitFields(line, 3);
      if (f.size() != 4 || f[0] != kSent || !IsFinal(f[2])) continue;
      std::erase_if(pending, [&](const NetCancel& cancel) { return cancel.tid == f[3]; });
    }
  }
  return pending;
}

bool ResendPendingCancels(const std::string& moduleDirectory,
                          std::vector<ResendOutcome>& outcomes) {
  std::ifstream in(PendingCancelPath(moduleDirectory), std::ios::binary);
  if (!in) return false;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const GatewayAddresses gateways = GatewayAddressesOf(moduleDirectory);
  bool recorded = true;
  for (const NetCancel& cancel : PendingCancels(text)) {
    const int code = SendNetCancelOnce(cancel, gateways);
    outcomes.push_back({cancel.tid, code});
    std::string buffer;
    const std::string record = std::string(kSent) + '\t' + Stamp() + '\t' +
                               std::string(OutcomeWord(code, buffer)) + '\t' + cancel.tid + '\n';
    recorded = AppendRecord(moduleDirectory, record) && recorded;
  }
  return recorded;
}

}  // namespace orv
