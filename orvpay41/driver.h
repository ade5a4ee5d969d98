// The transaction driver: carries one transaction from the script's fields to the gateway and
// back. It checks the fields, makes the transaction identifier, loads the keys, seals, composes
// and signs the request, exchanges it with the gateway, checks, opens and parses the reply,
// and either ends the run or leaves it awaiting the script's Ack. Every step writes its fixed
// log line; the action type's profile decides which steps run, and each step is handed its
// own part of the type's row.
#pragma once

#include "transaction.h"

namespace orv {

// The body of the StartAction method: an approval still awaiting Ack from the previous run is
// withdrawn, the previous run's work texts and results are cleared, the log is opened with its
// START line and, unless that failed, the driver runs. The caller holds the transaction's mutex.
//
// The outcome is in the result fields: on any failure resultcode "01" and a result message
// naming the code and the action. The run ends (END line, log, connection and socket library
// let go) on every path but one: an acknowledged type answered "00" ends with "WAIT ACK
// INVOKING", keeping the connection, the log and a start of the socket library for
// RunAcknowledgement.
void StartAction(Transaction& transaction);

}  // namespace orv
