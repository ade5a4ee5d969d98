#include "acknowledgement.h"

#include "action_type.h"
#include "day_log.h"
#include "failure_message.h"
#include "format.h"
#include "gateway_configuration.h"
#include "journal.h"
#include "request.h"
#include "run.h"
#include "security.h"
#include "sys/sys.h"
#include "text.h"

namespace orv {

namespace {

// The acknowledgement messages name the payment whatever the action type.
constexpr char kPaymentLabel[] = "지불";

// The acknowledgement failure end: the approval is withdrawn and the payment cancelled.
int FailAcknowledgement(Transaction& t, const Approval& approval, const std::string& message) {
  TransactionFields& f = t.fields;
  f.resultcode = "01";
  f.resultmsg = message;
  f.authcode.clear();
  if (std::string pending = ReportNetCancel(t, approval, kPaymentLabel); !pending.empty())
    f.resultmsg = std::move(pending);
  EndTransaction(t, f.resultmsg);
  return 0;
}

bool IsPastLimit(const Approval& approval) {
  return BootClock().ms - approval.heldAtBootMs >= int64_t{approval.ackLimitSeconds} * 1000;
}

// Recovery may take the approval from then on: an echo recorded later would be withdrawn.
int64_t RecordDeadlineBootMs(const Approval& approval) {
  return approval.heldAtBootMs + (int64_t{approval.ackLimitSeconds} + kAckGraceSeconds) * 1000;
}

int FailLate(Transaction& t, const Approval& approval) {
  t.log.Write(LogLevel::Error, Format("ACK LIMIT PASSED (%d s)", approval.ackLimitSeconds));
  return FailAcknowledgement(
      t, approval, FailureMessage(kAckLimitPassed, kPaymentLabel, "ACK 제한 시간 초과"));
}

}  // namespace

void ReportJournalProblem(const std::string& moduleDirectory, const std::string& problem) {
  sys::WriteErrorLine("orvpay41: cannot write the approval journal " +
                      JournalPath(moduleDirectory) + ": " + problem);
}

int RunAcknowledgement(Transaction& t) {
  TransactionFields& f = t.fields;
  t.log.Write(LogLevel::Info, daylog::kAckStarting);
  // After a finished acknowledgement the result still says "00", but the payment it confirmed
  // must not be touched again.
  if (!t.awaitingAck || f.resultcode != "00") return 0;
  // Held until EndTransaction lets it go.
  const Approval& approval = *t.awaitingAck;
  if (IsPastLimit(approval)) {
    t.connection.Close();
    return FailLate(t, approval);
  }

  const std::string acknowledgement = MakeAckMessage(approval.tid);
  int code = t.connection.SendFrame(acknowledgement);
  if (code != 1) {
    t.log.Write(LogLevel::Error, Format("ACK SEND FAIL (RTV:%d WSA:%d)", code,
                                        t.connection.lastError));
    t.connection.Close();
    return FailAcknowledgement(t, approval, FailureMessage(code, kPaymentLabel, "ACK 송신 오류"));
  }
  t.log.Write(LogLevel::Info, "ACK SEND OK");
  std::string answer;
  code = t.connection.ReceiveFrame(answer);
  if (code != 1) {
    t.log.Write(LogLevel::Error, Format("ACK RECV FAIL (RTV:%d WSA:%d)", code,
                                        t.connection.lastError));
    t.connection.Close();
    return FailAcknowledgement(t, approval, FailureMessage(code, kPaymentLabel, "ACK 수신 오류(ACK)"));
  }
  t.log.Write(LogLevel::Info, "ACK RECV OK");
  t.connection.Close();
  if (answer != acknowledgement) {
    t.log.Write(LogLevel::Error, "ACK CHECKSUM FAIL");
    return FailAcknowledgement(
        t, approval, FailureMessage(kAckEchoMismatch, kPaymentLabel, "ACK CHECKSUM FAIL"));
  }
  t.log.Write(LogLevel::Info, daylog::kAckChecksumOk);
  // Until this record is on disk, a crash leaves the payment to be withdrawn: SUCCESS only
  // after it. Recovery decides under the same lock: after the grace it finds no ACKED and
  // withdraws, and this Ack, finding the grace passed, withdraws too.
  std::string problem;
  const AckRecord record =
      t.journalHeld ? JournalAcknowledged(approval.moduleDirectory, approval.tid,
                                          RecordDeadlineBootMs(approval), &problem)
                    : AckRecord::Recorded;
  if (record == AckRecord::TooLate) return FailLate(t, approval);
  if (record == AckRecord::Failed) {
    ReportJournalProblem(approval.moduleDirectory, problem);
    t.log.Write(LogLevel::Error, "ACK JOURNAL FAIL (" + problem + ")");
    return FailAcknowledgement(
        t, approval, FailureMessage(kJournalWriteFailed, kPaymentLabel, "승인 기록 오류"));
  }
  t.journalHeld = false;
  EndTransaction(t, f.resultmsg);
  return 1;
}

void WithdrawApproval(Transaction& t) {
  if (!t.awaitingAck) return;
  const Approval& approval = *t.awaitingAck;
  t.log.Write(LogLevel::Error, "ACK NOT INVOKED");
  t.connection.Close();
  FailAcknowledgement(t, approval, FailureMessage(kAckNotInvoked, kPaymentLabel, "ACK 미호출"));
}

NetCancel MakeNetCancel(const Approval& approval) {
  NetCancel cancel;
  cancel.kind = approval.netCancelKind;
  cancel.testMode = approval.testMode;
  cancel.spgip = approval.spgip;
  cancel.tid = approval.tid;
  cancel.message = MakeNetCancelMessage(
      approval.mid, approval.tid, [&](std::string_view text, std::string& signature) {
        return SignText(approval.merchantKey.get(), text, signature);
      });
  return cancel;
}

PaymentOrigin OriginOf(const Approval& approval) {
  return {approval.type, approval.mid, approval.logDate};
}

int SendNetCancel(const NetCancel& cancel, const std::string& moduleDirectory, int limitMs) {
  return SendNetCancelOnce(cancel, GatewayAddressesOf(moduleDirectory), nullptr, limitMs);
}

std::string ReportNetCancel(Transaction& t, const Approval& approval, std::string_view label) {
  const NetCancel cancel = MakeNetCancel(approval);
  const int code = SendNetCancel(cancel, approval.moduleDirectory, t.netCancelLimitMs);
  t.log.Write(IsDelivered(code) ? LogLevel::Info : LogLevel::Error, daylog::NetCancelStep(code));
  // A payment the journal holds keeps its cancel there already: only the outcome is new.
  bool recorded = true;
  if (t.journalHeld) {
    JournalCancelOutcome(approval.moduleDirectory, approval.tid, code);
    t.journalHeld = false;
  } else if (!IsDelivered(code)) {
    recorded = JournalPendingCancel(approval.moduleDirectory, cancel, OriginOf(approval));
  }
  if (IsDelivered(code)) return {};
  const std::string_view step = recorded ? daylog::kNetCancelPending : daylog::kNetCancelLost;
  t.log.Write(LogLevel::Error, std::string(step) + approval.tid + ")");
  return FailureMessage(code, label,
                        recorded ? "승인 취소 실패(재전송 대기)" : "승인 취소 실패");
}

}  // namespace orv
