#include "net_cancel.h"

#include <cctype>

#include "text.h"

namespace orv {

namespace {

// "connection refused 127.0.0.1:9102": the socket's reason in lower case, then the peer.
std::string FailureText(int code, const GatewayConnection& connection, ConnectionKind kind) {
  std::string reason = connection.lastError != 0 ? net::ErrorText(connection.lastError)
                       : code == kNetCancelConnectFailed ? "no gateway address accepted"
                       : code == kNetCancelReceiveFailed ? "no answer"
                                                         : "cannot send";
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason + " " + connection.PeerAddress() + ":" + std::to_string(PortOf(kind));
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
