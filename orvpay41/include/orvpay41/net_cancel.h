// Network cancels as they travel. One that cannot be delivered is kept in the approval journal
// (journal.h) until the pendingcancel tool delivers it.
#pragma once

#include <string>

#include "connection.h"

namespace orv {

inline constexpr int kNetCancelled = 0;
inline constexpr int kNetCancelNoSuchTransaction = 1;
inline constexpr int kNetCancelConnectFailed = 9403;
inline constexpr int kNetCancelSendFailed = 9404;
inline constexpr int kNetCancelReceiveFailed = 9405;

// A signed network cancel and where it goes.
struct NetCancel {
  ConnectionKind kind = ConnectionKind::NetCancel;
  int testMode = 0;
  std::string spgip;
  std::string tid;
  std::string message;
};

// One try on a connection of its own: 0 when the gateway reports the transaction cancelled,
// 1 for any other result code, 9403 (connect), 9404 (send), 9405 (receive); for these three
// `*failure`, when given, says what went wrong where ("connection refused 127.0.0.1:9102").
// The caller holds a start of the socket library.
int SendNetCancelOnce(const NetCancel& cancel, const GatewayAddresses& gateways,
                      std::string* failure = nullptr);

// "CANCELED", "NO_SUCH_TRANSACTION" or "FAIL(<code>)".
std::string NetCancelOutcome(int code);
bool IsDelivered(int code);

}  // namespace orv
