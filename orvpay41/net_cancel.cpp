/*
 * Sends one network cancel to the gateway and classifies what came of it. SendNetCancelOnce
 * connects, sends the message and waits for one answer, all within limitMs. On a failure,
 * FailureText turns the connection's recorded error into a readable reason. NetCancelOutcome maps
 * the code to a word, and IsDelivered tells whether the gateway answered.
 */
#include "net_cancel.h"

#include <algorithm>
#include <cctype>

#include "sys/sys.h"
#include "text.h"

namespace orv {

namespace {

// Lowercases only the first character, so socket error text reads mid-sentence after the step
// words.
std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// "connection refused 127.0.0.1:9102": the socket's reason, then the peer.
std::string FailureText(int code, const GatewayConnection& connection, ConnectionKind kind) {
  // A connect failure names the last refused address. An empty address means no address was ever
  // tried.
  if (code == kNetCancelConnectFailed) {
    const GatewayConnection::Refusal& refusal = connection.LastRefusal();
    if (refusal.address.empty()) return "no usable gateway address";
    return LowerFirst(net::ErrorText(refusal.error)) + " " + refusal.address;
  }
  // Send and receive failures name the connected peer with the port of the connection kind.
  const std::string peer = connection.PeerAddress() + ":" + std::to_string(PortOf(kind));
  const std::string step = code == kNetCancelSendFailed ? "sending to " : "no answer from ";
  return connection.lastError != 0
             ? step + peer + ": " + LowerFirst(net::ErrorText(connection.lastError))
             : step + peer;
}

}  // namespace

int SendNetCancelOnce(const NetCancel& cancel, const GatewayAddresses& gateways,
                      std::string* failure, int limitMs) {
  // Taken before connecting, so the time spent connecting counts against the limit.
  const int64_t deadline = sys::MonotonicMs() + limitMs;
  GatewayConnection connection;
  connection.kind = cancel.kind;
  connection.subPgAddress = cancel.spgip;
  connection.testMode = cancel.testMode;
  connection.gateways = gateways;
  // The connect waits no longer than the whole limit.
  connection.connectTimeoutMs = std::min(kNetCancelConnectMs, limitMs);
  int code = kNetCancelConnectFailed;
  if (connection.Connect() == 1) {
    // What the connect left of the limit bounds the exchange.
    const int left = static_cast<int>(std::max<int64_t>(deadline - sys::MonotonicMs(), 1));
    connection.sendLimitMs = std::min(kSendLimitMs, left);
    connection.replyDeadlineMs = left;
    std::string answer;
    if (connection.SendFrame(cancel.message) != 1) {
      code = kNetCancelSendFailed;
    } else if (connection.ReceiveFrame(answer) != 1) {
      code = kNetCancelReceiveFailed;
    } else {
      // The answer is neither signature-checked nor opened: only its result code counts.
      return GetItemValue(answer, "ResultCode", "\r\n", ":") == "00" ? kNetCancelled
                                                                     : kNetCancelNoSuchTransaction;
    }
  }
  // Success returns earlier, so *failure is set only on the three failure codes.
  if (failure) *failure = FailureText(code, connection, cancel.kind);
  return code;
}

std::string NetCancelOutcome(int code) {
  if (code == kNetCancelled) return "CANCELED";
  if (code == kNetCancelNoSuchTransaction) return "NO_SUCH_TRANSACTION";
  // Every code other than the two delivered ones becomes FAIL with its number, for example
  // FAIL(-3).
  return "FAIL(" + std::to_string(code) + ")";
}

// A "no such transaction" answer still counts as delivered, because the gateway received the
// cancel and replied.
bool IsDelivered(int code) { return code == kNetCancelled || code == kNetCancelNoSuchTransaction; }

}  // namespace orv
