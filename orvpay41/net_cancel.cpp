#include "net_cancel.h"

#include <cctype>

#include "text.h"

namespace orv {

namespace {

std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// "connection refused 127.0.0.1:9102": the socket's reason, then the peer.
std::string FailureText(int code, const GatewayConnection& connection, ConnectionKind kind) {
  if (code == kNetCancelConnectFailed) {
    const GatewayConnection::Refusal& refusal = connection.LastRefusal();
    if (refusal.address.empty()) return "no usable gateway address";
    return LowerFirst(net::ErrorText(refusal.error)) + " " + refusal.address;
  }
  const std::string peer = connection.PeerAddress() + ":" + std::to_string(PortOf(kind));
  const std::string step = code == kNetCancelSendFailed ? "sending to " : "no answer from ";
  return connection.lastError != 0
             ? step + peer + ": " + LowerFirst(net::ErrorText(connection.lastError))
             : step + peer;
}

}  // namespace

int SendNetCancelOnce(const NetCancel& cancel, const GatewayAddresses& gateways,
                      std::string* failure) {
  GatewayConnection connection;
  connection.kind = cancel.kind;
  connection.subPgAddress = cancel.spgip;
  connection.testMode = cancel.testMode;
  connection.gateways = gateways;
  int code = kNetCancelConnectFailed;
  std::string answer;
  if (connection.Connect() != 1) {
    code = kNetCancelConnectFailed;
  } else if (connection.SendFrame(cancel.message) != 1) {
    code = kNetCancelSendFailed;
  } else if (connection.ReceiveFrame(answer) != 1) {
    code = kNetCancelReceiveFailed;
  } else {
    // The answer is neither signature-checked nor opened: only its result code counts.
    return GetItemValue(answer, "ResultCode", "\r\n", ":") == "00" ? kNetCancelled
                                                                   : kNetCancelNoSuchTransaction;
  }
  if (failure) *failure = FailureText(code, connection, cancel.kind);
  return code;
}

std::string NetCancelOutcome(int code) {
  if (code == kNetCancelled) return "CANCELED";
  if (code == kNetCancelNoSuchTransaction) return "NO_SUCH_TRANSACTION";
  return "FAIL(" + std::to_string(code) + ")";
}

bool IsDelivered(int code) { return code == kNetCancelled || code == kNetCancelNoSuchTransaction; }

}  // namespace orv
