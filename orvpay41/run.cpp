/*
 * Starts and ends a run's bookkeeping on a Transaction. OpenTransactionLog must run first: it
 * opens the day log and writes the START line, and on failure fills the result fields and sets
 * logFailed instead of throwing. EndTransaction undoes the run in order: END line, log, gateway
 * connection, socket library, then the approval awaiting Ack.
 */
#include "run.h"

#include <cerrno>
#include <cstring>

#include "day_log.h"
#include "failure_message.h"
#include "sys/sys.h"

namespace orv {

namespace {

constexpr char kModuleVersion[] = "4.1";
constexpr char kBuildNumber[] = "4108";
constexpr char kBuildDate[] = "030730";
constexpr int kLogOpenFailed = 9406;
constexpr int kLogStartFailed = 9407;

// Common failure path of OpenTransactionLog: result code "01" and a message built from the failure
// code and the type label; logFailed tells the caller the run has no log.
void FailLogStart(Transaction& t, int code) {
  t.fields.resultcode = "01";
  t.fields.resultmsg = FailureMessage(code, t.typeLabel, "로그 초기화 오류");
  t.logFailed = 1;
}

}  // namespace

void OpenTransactionLog(Transaction& t) {
  const TransactionFields& f = t.fields;
  const std::string path = TransactionLogPath(f.moduleDirectory, f.type, f.mid);
  // "..._<YYMMDD>.log": the approval journal names the day log of a payment.
  t.logDate = path.empty() ? "" : path.substr(path.size() - 10, 6);
  if (t.log.Open(path, t.handle) == 0) {
    // The result fields carry only the code; the web server's error log gets what to mend.
    const char* reason = path.empty() ? "the action type or merchant ID cannot name a log file"
                                      : std::strerror(errno);
    // With no path, the error line names the log directory, since no file name exists.
    const std::string where = path.empty() ? f.moduleDirectory + "log/" : path;
    sys::WriteErrorLine("orvpay41: cannot open the transaction log " + where + ": " + reason);
    return FailLogStart(t, kLogOpenFailed);
  }
  // The START line appends to daylog::kStart the type and a parenthesised stamp of module version,
  // build number and build date, prefixed V, B and D.
  const std::string start = std::string(daylog::kStart) + f.type + " (V" + kModuleVersion +
                            "B" + kBuildNumber + "D" + kBuildDate + ")";
  if (t.log.Write(LogLevel::Info, start) == 0) return FailLogStart(t, kLogStartFailed);
}

void EndTransaction(Transaction& t, std::string_view message) {
  // The END line names the type of the approval awaiting Ack when there is one, so it can differ
  // from the type of the current fields.
  const std::string& type = t.awaitingAck ? t.awaitingAck->type : t.fields.type;
  t.log.WriteEnd(type, message);
  t.log.Close();
  t.connection.Close();
  t.socketLibrary.reset();
  t.awaitingAck.reset();
}

}  // namespace orv
