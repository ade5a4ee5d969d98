// Network cancels as they travel. One that cannot be delivered is kept in the approval journal
// (journal.h) until the pendingcancel tool delivers it.
#pragma once

#include <string>

#include "connection.h"
#include "gateway_configuration.h"

namespace orv {

inline constexpr int kNetCancelled = 0;
inline constexpr int kNetCancelNoSuchTransaction = 1;
inline constexpr int kNetCancelConnectFailed = 9403;
inline constexpr int kNetCancelSendFailed = 9404;
inline constexpr int kNetCancelReceiveFailed = 9405;

// The longest one try of a network cancel may take, connect included, when a page makes it
// after a failed run or Ack: with the exchange's kReplyDeadlineMs it bounds how long a page
// is held. What it cannot deliver is left to recovery.
inline constexpr int kNetCancelLimitMs = 25'000;
// How long a connect to each gateway address may take within it.
inline constexpr int kNetCancelConnectMs = 5'000;

// A signed network cancel and where it goes.
struct NetCancel {
  ConnectionKind kind = ConnectionKind::NetCancel;
  int testMode = 0;
  std::string spgip;
  std::string tid;
  std::string message;
};

// One try on a connection of its own, ended after `limitMs` whatever the gateway does: 0 when
// the gateway reports the transaction cancelled, 1 for any other result code, 9403
// (connect), 9404 (send), 9405 (receive, the limit passing included); for these three
// `*failure`, when given, says what went wrong where ("connection refused 127.0.0.1:9102").
// The caller holds a start of the socket library.
int SendNetCancelOnce(const NetCancel& cancel, const GatewayAddresses& gateways,
                      std::string* failure = nullptr, int limitMs = kNetCancelLimitMs);

// "CANCELED", "NO_SUCH_TRANSACTION" or "FAIL(<code>)".
std::string NetCancelOutcome(int code);
bool IsDelivered(int code);

}  // namespace orv
