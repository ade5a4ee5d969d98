#include "driver.h"

#include <algorithm>

#include "base/base.h"

#include "acknowledgement.h"
#include "action_type.h"
#include "day_log.h"
#include "failure_message.h"
#include "field_checks.h"
#include "field_dump.h"
#include "format.h"
#include "gateway_configuration.h"
#include "identifiers.h"
#include "journal.h"
#include "pay_method.h"
#include "redaction.h"
#include "reply.h"
#include "request.h"
#include "run.h"
#include "security_steps.h"

namespace orv {

namespace {

constexpr int kTidFailed = 9401;

// ---- The run -----------------------------------------------------------------------------

// One run of the driver. Each step returns false after it has ended the run on a failure.
class Run {
 public:
  explicit Run(Transaction& t)
      : t_(t),
        f_(t.fields),
        action_(*t.action),
        payMethod_(PayMethodOf(t.fields.paymethod)),
        request_{action_.form, action_.request, payMethod_.request} {}

  void Go() {
    t_.socketLibrary.emplace();
    t_.journalHeld = false;
    t_.log.SetDebugSwitch(f_.debugMode);
    if (f_.debugMode) DumpFields(t_.log, f_, *action_.dump);
    if (!CheckFields() || !MakeTransactionId() || !LoadKeys() || !EncryptFields() ||
        !EncryptEscrow())
      return;
    ComposeRequest();
    if (!SignRequest() || !HoldInJournal() || !ConnectToGateway() || !SendRequest() ||
        !ReceiveReply() || !CheckSignature() || !DecryptReplyBlock())
      return;
    ParseReply(f_, action_.form, *action_.reply);
    Info(daylog::kParseOk);
    if (action_.profile.awaitsAck && f_.resultcode == "00") {
      Info(daylog::kWaitAck);
      t_.awaitingAck = Approved();
      t_.awaitingAck->heldAtBootMs = heldAtBootMs_;
      t_.awaitingAck->ackLimitSeconds = ackLimitSeconds_;
      return;
    }
    EndInJournal();
    EndTransaction(t_, f_.resultmsg);
  }

 private:
  bool CheckFields() {
    const int code = CheckRequiredFields(f_, *action_.fieldCheck, *payMethod_.check);
    if (code != 1) {
      Error(Format("CHECK FIELD FAIL (%d)", code));
      return Fail(FieldCheckMessage(code, t_.typeLabel));
    }
    const TypeProfile& profile = action_.profile;
    const std::vector<WrittenField> written = RequestFields(f_, request_, profile.encryptsFields);
    std::string field;
    if (CheckLineValues(f_, written, profile.ForwardsSealedData(), field) != 1) {
      Error(Format("CHECK FIELD FAIL (%d)", kForbiddenCharacter));
      return Fail(ForbiddenCharacterMessage(field, t_.typeLabel));
    }
    Info("CHECK FIELD OK");
    return true;
  }

  bool MakeTransactionId() {
    if (!action_.profile.makesTid) return true;
    // A control byte would ride in the TID to the gateway, which ends it at a NUL. (One in
    // `mid` never gets here: the log, named after it, refused it.)
    if (std::any_of(f_.pgid.begin(), f_.pgid.end(), base::IsControlByte)) {
      Error(Format("CHECK FIELD FAIL (%d)", kForbiddenCharacter));
      return Fail(ForbiddenCharacterMessage("pgid", t_.typeLabel));
    }
    std::string problem;
    if (MakeTid(f_.pgid, f_.mid, t_.handle, f_.tid, problem, f_.moduleDirectory) != 1) {
      Error("MAKE TID FAIL (" + problem + ")");
      return Fail(Message(kTidFailed, "TID 생성 오류"));
    }
    Info(std::string(daylog::kMakeTidOk) + f_.tid);
    return true;
  }

  bool LoadKeys() {
    if (!action_.profile.loadsKeys) return true;
    int code = LoadGatewayKey(f_);
    if (code != 1) {
      Error(Format("GET PGPUB KEY FAIL (%d)", code));
      return Fail(Message(code, "PG 공개키 로드 오류"));
    }
    Info("GET PGPUB KEY OK");
    code = GetMerchantKey(f_);
    if (code != 1) {
      Error(Format("GET %s's PRIV KEY FAIL (%d)", f_.mid.c_str(), code));
      return Fail(Message(code, "상점 개인키 로드 오류"));
    }
    Info(Format("GET %s's PRIV KEY OK", f_.mid.c_str()));
    return true;
  }

  bool EncryptFields() {
    if (!action_.profile.encryptsFields) return true;
    const int code = EncryptRequestData(f_, MakePlainBlock(f_, request_));
    if (code != 1) {
      Error(Format("ENCRYPT FAIL (%d)", code));
      return Fail(Message(code, "암호화 오류"));
    }
    Info("ENCRYPT OK");
    Debug("ENCRYPTED:[" + f_.encrypted + "]");
    Debug("SESSIONKEY:[" + f_.sessionkey + "]");
    return true;
  }

  bool EncryptEscrow() {
    if (!action_.profile.encryptsEscrow) return true;
    const int code = EncryptEscrowMessage(f_);
    if (code != 1) {
      Error(Format("SYMMETRIC ENCRYPT FAIL (%d)", code));
      return Fail(Message(code, "암호화 오류"));
    }
    Info("SYMMETRIC ENCRYPT OK");
    return true;
  }

  void ComposeRequest() {
    MakeRequestMessage(f_, request_);
    Info("MAKE MSG OK");
    if (f_.debugMode) DumpMessage(LogLevel::Debug, "MSG_TO_PG", f_.requestMessage);
  }

  bool SignRequest() {
    if (!action_.profile.signsRequest) return true;
    const int code = SignRequestMessage(f_);
    if (code != 1) {
      Error(Format("SIGN FAIL (%d)", code));
      DumpRequestWhenNotDebugging();
      return Fail(Message(code, "서명 오류"));
    }
    Info("SIGN OK");
    Debug("SIGNATURE:[" + f_.signature + "]");
    return true;
  }

  // Before a payment that may await Ack leaves, the journal holds what withdraws it, so that
  // a crash from here on cannot leave it standing. Without that record it is not sent.
  bool HoldInJournal() {
    if (!action_.profile.awaitsAck) return true;
    ackLimitSeconds_ = GatewayConfigurationOf(f_.moduleDirectory).ackLimitSeconds;
    heldAtBootMs_ = BootClock().ms;
    if (!t_.keepsJournal) return true;
    std::string problem;
    const Approval approval = Approved();
    if (!JournalHold(f_.moduleDirectory, MakeNetCancel(approval), OriginOf(approval),
                     ackLimitSeconds_, heldAtBootMs_, &problem)) {
      ReportJournalProblem(f_.moduleDirectory, problem);
      Error(Format("APPROVAL JOURNAL FAIL (%d) ", kJournalWriteFailed) + problem);
      return Fail(Message(kJournalWriteFailed, "승인 기록 오류"));
    }
    t_.journalHeld = true;
    return true;
  }

  // The run ends knowing that no approval stands (nothing was sent, or the reply was read).
  void EndInJournal() {
    if (!t_.journalHeld) return;
    JournalEnded(f_.moduleDirectory, f_.tid);
    t_.journalHeld = false;
  }

  bool ConnectToGateway() {
    Info("PG 소켓 연결 시작");
    GatewayConnection& connection = t_.connection;
    connection.subPgAddress = f_.spgip;
    connection.testMode = f_.testMode;
    connection.kind = action_.profile.connectionKind;
    if (action_.profile.connectionKind == ConnectionKind::Escrow) connection.escrowMode = 1;
    const GatewayConfiguration configuration = GatewayConfigurationOf(f_.moduleDirectory);
    if (!configuration.fault.empty()) {
      // Fails closed: a file the operator got wrong must not send payments to the
      // compiled-in addresses.
      Error(Format("CONNECT PG FAIL (RTV:%d WSA:0) ", kConnectFailed) + configuration.fault);
      EndInJournal();
      return Fail(Message(kConnectFailed, "설정 파일 오류: " + configuration.fault));
    }
    connection.gateways = configuration.addresses;
    Info("PG 소켓 create 시작");
    const int code = connection.Connect();
    if (code != 1) {
      Error(action_.connectFailureNamesPort
                ? Format("CONNECT PG FAIL (RTV:%d WSA:%d port:%d )", code, connection.lastError,
                         PortOf(ConnectionKind::Billing))
                : Format("CONNECT PG FAIL (RTV:%d WSA:%d)", code, connection.lastError));
      EndInJournal();
      return Fail(Message(code, "소켓 연결 오류"));
    }
    Info("PG 소켓 create 끝");
    Info("CONNECT PG(" + connection.PeerAddress() + ") OK");
    return true;
  }

  bool SendRequest() {
    Info("메시지 송신 시작");
    const int code = t_.connection.SendFrame(f_.requestMessage);
    if (code != 1) {
      Error(Format("SEND FAIL (RTV:%d WSA:%d)", code, t_.connection.lastError));
      DumpRequestWhenNotDebugging();
      t_.connection.Close();
      return Fail(Message(code, "소켓 송신 오류"));
    }
    Info("SEND OK");
    return true;
  }

  bool ReceiveReply() {
    const int code = t_.connection.ReceiveFrame(f_.replyMessage);
    if (code != 1) {
      Error(Format("RECV FAIL (RTV:%d WSA:%d)", code, t_.connection.lastError));
      DumpRequestWhenNotDebugging();
      t_.connection.Close();
      std::string message = Message(code, "소켓 수신 오류");
      if (action_.profile.netCancelAfterReceiveFailure) CancelAtGateway(message);
      return Fail(message);
    }
    Info("RECV OK");
    if (f_.debugMode) DumpMessage(LogLevel::Debug, "MSG_FROM_PG", f_.replyMessage);
    return true;
  }

  bool CheckSignature() {
    if (action_.profile.checksReplySignature) {
      const int code = CheckReplySignature(f_);
      if (code != 1) {
        Error(Format("CHECK SIGN FAIL (%d)", code));
        return FailAfterReply(Message(code, "서명 확인 오류"));
      }
    }
    Info("CHECK SIGN OK");
    return true;
  }

  bool DecryptReplyBlock() {
    if (!action_.profile.decryptsReply) return true;
    const int code = DecryptReply(f_);
    if (code != 1) {
      Error(Format("DECRYPT FAIL (%d)", code));
      return FailAfterReply(Message(code, "복호화 오류"));
    }
    Info("DECRYPT OK");
    if (f_.debugMode) DumpMessage(LogLevel::Debug, "DECRYPTED_MSG", f_.decryptedReply);
    return true;
  }

  // A reply that fails its check or cannot be opened may still stand for a payment the gateway
  // made: for most types it is cancelled.
  bool FailAfterReply(std::string message) {
    if (!f_.debugMode) {
      DumpMessage(LogLevel::DebugAlways, "MSG_TO_PG", f_.requestMessage);
      DumpMessage(LogLevel::DebugAlways, "MSG_FROM_PG", f_.replyMessage);
    }
    t_.connection.Close();
    if (action_.profile.netCancelAfterReplyFailure) CancelAtGateway(message);
    return Fail(message);
  }

  // The step's failure message stays the result unless the cancel could not be delivered.
  void CancelAtGateway(std::string& message) {
    if (std::string pending = ReportNetCancel(t_, Approved(), t_.typeLabel);
        !pending.empty())
      message = std::move(pending);
  }

  // The payment of this run as it stands, with the day log its lines go to.
  Approval Approved() const {
    Approval approval = ApprovalOf(f_, action_.netCancelKind);
    approval.logDate = t_.logDate;
    return approval;
  }

  // The failure end. Always returns false, for the step to return.
  bool Fail(const std::string& message) {
    f_.resultcode = "01";
    f_.resultmsg = message;
    EndTransaction(t_, message);
    return false;
  }

  std::string Message(int code, std::string_view reason) const {
    return FailureMessage(code, t_.typeLabel, reason);
  }

  // A failure after signing shows the request even when the debug lines are off.
  void DumpRequestWhenNotDebugging() {
    if (!f_.debugMode) DumpMessage(LogLevel::DebugAlways, "MSG_TO_PG", f_.requestMessage);
  }

  void DumpMessage(LogLevel level, std::string_view label, std::string_view message) {
    t_.log.Write(level, std::string(label) + ":[" +
                            RedactedMessage(message, action_.form) + "]");
  }

  void Info(std::string_view message) { t_.log.Write(LogLevel::Info, message); }
  void Error(std::string_view message) { t_.log.Write(LogLevel::Error, message); }
  void Debug(std::string_view message) { t_.log.Write(LogLevel::Debug, message); }

  Transaction& t_;
  TransactionFields& f_;
  const ActionType& action_;
  // Of the pay method the script set: a reply may name another.
  const PayMethod& payMethod_;
  const RequestParts request_;
  int64_t heldAtBootMs_ = 0;
  int ackLimitSeconds_ = kDefaultAckLimitSeconds;
};

}  // namespace

void StartAction(Transaction& t) {
  WithdrawApproval(t);
  // A handle whose log failed keeps that failure as its result.
  if (t.logFailed == 0) t.fields.ClearRun();
  OpenTransactionLog(t);
  if (t.logFailed == 0) Run(t).Go();
}

}  // namespace orv
