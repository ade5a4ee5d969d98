// Network cancels as they travel, and the file of those that could not be delivered.
//
// A network cancel that fails on every try leaves a payment approved at the gateway that the
// merchant believes withdrawn. Its signed message is kept, one record a line, in the pending
// file beside the transaction logs, and ResendPendingCancels (the pendingcancel tool) delivers
// it later. The file is only ever appended to: an outcome is a record of its own. Nothing
// secret is written: a record holds the message (merchant ID, TID, signature) and where it
// goes.
//
// Records, fields separated by a tab, the TID last as it may hold any other byte:
//   PENDING <YYYYMMDDhhmmss> <port kind> <test 0|1> <spgip or -> <message as Base64> <TID>
//   SENT    <YYYYMMDDhhmmss> <outcome> <TID>
// outcome: CANCELED, NO_SUCH_TRANSACTION (both final) or FAIL(<code>) (still pending).
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
// 1 for any other result code, 9403 (connect), 9404 (send), 9405 (receive). The caller holds
// a start of the socket library.
int SendNetCancelOnce(const NetCancel& cancel, const GatewayAddresses& gateways);

// "<moduleDirectory>log/ORVpendingcancel.rec"
std::string PendingCancelPath(const std::string& moduleDirectory);

// Appends a PENDING record; false when the file cannot be opened or written.
bool AppendPendingCancel(const std::string& moduleDirectory, const NetCancel& cancel);

// The cancels of the file's text that no final SENT record follows, in the order recorded.
// Lines that are not well-formed records are skipped.
std::vector<NetCancel> PendingCancels(std::string_view fileText);

struct ResendOutcome {
  std::string tid;
  int code;  // as SendNetCancelOnce
};

// Sends every pending cancel of the module directory's file once, appending a SENT record
// for each. Reads the gateway addresses as the module does. The caller holds a start of the
// socket library. False when the file cannot be read or an outcome cannot be recorded.
bool ResendPendingCancels(const std::string& moduleDirectory,
                          std::vector<ResendOutcome>& outcomes);

}  // namespace orv
