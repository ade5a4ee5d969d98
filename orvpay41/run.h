// The life of a run on a transaction: it begins by opening the day's log and writing the START
// line, and ends by letting go of everything it held. The caller holds the transaction's mutex.
#pragma once

#include <string_view>

#include "transaction.h"

namespace orv {

// Opens the day's log of the transaction's type and merchant and writes the START line.
// On failure fills resultcode/resultmsg (9406: cannot open, 9407: cannot write) and sets
// the log-failure flag.
void OpenTransactionLog(Transaction& transaction);

// Ends a run: writes the END line with `message` (and the type of the approval awaiting Ack,
// if any), closes the log and the gateway connection, releases the run's start of the socket
// library and lets go of the approval.
void EndTransaction(Transaction& transaction, std::string_view message);

}  // namespace orv
