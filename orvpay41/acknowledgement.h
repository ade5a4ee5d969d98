// Acknowledgement and network cancel. An approved payment of an acknowledged type stays
// pending at the gateway until the script's Ack sends "Ack:" + TID on the connection the
// driver left open and the gateway echoes it. An acknowledgement that fails, and the driver's
// failures after sending for some types, ask the gateway to undo the transaction with a
// network cancel on a new connection.
//
// An approval the script never acknowledges (the handle destroyed, started again, or left by
// its object) is withdrawn the same way.
//
// All run on the caller's thread and block it for their exchange; the caller holds the
// transaction's mutex.
#pragma once

#include <string>
#include <string_view>

#include "fields.h"
#include "journal.h"
#include "net_cancel.h"
#include "transaction.h"

namespace orv {

inline constexpr int kAckEchoMismatch = 9402;
inline constexpr int kAckNotInvoked = 9408;
// The approval journal cannot take a record: the payment is not sent, or its Ack fails.
inline constexpr int kJournalWriteFailed = 9409;
// The Ack came after the approval's limit.
inline constexpr int kAckLimitPassed = 9410;

// The body of the Ack method: 1 when the gateway echoed the acknowledgement and the journal
// recorded it while recovery could not yet take the approval (kAckGraceSeconds), else 0. Runs only for a transaction whose last run ended awaiting Ack, with an
// acknowledged type and the result code "00"; any other call (a second Ack included) only
// writes "ACK STARTING" and returns 0 without touching the network or the result fields. An
// Ack after the approval's limit or an echo that came after its grace (9410), a failed
// exchange, or an echo the journal cannot record (9409) sets the result code "01", empties
// `authcode` and makes one network cancel try.
// Either way the exchange ends the run: END line, log and connection closed, socket library
// released.
int RunAcknowledgement(Transaction& transaction);

// For a transaction awaiting Ack, the acknowledgement failure end without an acknowledgement:
// Error "ACK NOT INVOKED", result code "01", the message 9408, `authcode` emptied, the network
// cancel and the END line. Does nothing for any other transaction.
void WithdrawApproval(Transaction& transaction);

// The signed network cancel of the approval (mid, tid), for the port its action type names
// (Billing after reqrealbill, otherwise NetCancel). Signed "TAIL" when the approval has no key.
NetCancel MakeNetCancel(const Approval& approval);
// Where the approval's lines are.
PaymentOrigin OriginOf(const Approval& approval);

// SendNetCancelOnce with the addresses of the module in `moduleDirectory`. A page tries once:
// the journal keeps what is not delivered for recovery, so the page is held no longer than
// its exchange and `limitMs`.
int SendNetCancel(const NetCancel& cancel, const std::string& moduleDirectory,
                  int limitMs = kNetCancelLimitMs);

// Withdraws `approval` with SendNetCancel and writes the outcome to the transaction's log and
// the journal. When the try fails, the cancel stays pending in the journal, the log has an
// Error line with the TID, and the returned text is the result message that says the approval
// stands ("[%4d][<label>실패|승인 취소 실패(재전송 대기)]"); otherwise the returned text is empty.
std::string ReportNetCancel(Transaction& transaction, const Approval& approval,
                            std::string_view label);

// The journal is what recovers a payment after a crash: when it cannot take a record the
// operator learns it from one line on standard error (the web server's error log).
void ReportJournalProblem(const std::string& moduleDirectory, const std::string& problem);

}  // namespace orv
