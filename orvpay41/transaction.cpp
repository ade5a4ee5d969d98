#include "transaction.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "acknowledgement.h"
#include "driver.h"
#include "failure_message.h"
#include "sys/sys.h"

namespace orv {

namespace {

constexpr char kModuleVersion[] = "4.1";
constexpr char kBuildNumber[] = "4108";
constexpr char kBuildDate[] = "030730";
constexpr int kLogOpenFailed = 9406;
constexpr int kLogStartFailed = 9407;

// Handles stay within eight digits so that every log line keeps its columns.
constexpr int kHandleLimit = 100'000'000;

// Handles start at a random point so that two processes writing the same log file (and
// making identifiers in the same millisecond) are unlikely to share a handle.
int RandomFirstHandle() {
  unsigned int r = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) r = 0;
  return static_cast<int>(r % (kHandleLimit - 1)) + 1;
}

void FailLogStart(Transaction& t, int code) {
  t.fields.resultcode = "01";
  t.fields.resultmsg = FailureMessage(code, t.fields.typeLabel, "로그 초기화 오류");
  t.logFailed = 1;
}

void Withdraw(const std::shared_ptr<Transaction>& transaction) {
  std::lock_guard lock(transaction->mutex);
  WithdrawApproval(*transaction);
}

}  // namespace

Approval ApprovalOf(const TransactionFields& f) {
  Approval approval{f.type, f.action, f.mid, f.pgid, f.tid, f.spgip, f.moduleDirectory,
                    f.testMode, {}};
  if (f.merchantKey && EVP_PKEY_up_ref(f.merchantKey.get()) == 1)
    approval.merchantKey.reset(f.merchantKey.get());
  return approval;
}

void SetModuleDirectory(TransactionFields& fields) {
  fields.moduleDirectory = sys::ModuleDirectory(reinterpret_cast<const void*>(&SetModuleDirectory));
}

void OpenTransactionLog(Transaction& t) {
  const TransactionFields& f = t.fields;
  const std::string path = TransactionLogPath(f.moduleDirectory, f.type, f.mid);
  if (t.log.Open(path, t.handle) == 0) {
    // The result fields carry only the code; the web server's error log gets what to mend.
    const char* reason = path.empty() ? "the action type or merchant ID cannot name a log file"
                                      : std::strerror(errno);
    const std::string where = path.empty() ? f.moduleDirectory + "log/" : path;
    sys::WriteErrorLine("orvpay41: cannot open the transaction log " + where + ": " + reason);
    return FailLogStart(t, kLogOpenFailed);
  }
  const std::string start = "START " + f.type + " (V" + kModuleVersion + "B" + kBuildNumber +
                            "D" + kBuildDate + ")";
  if (t.log.Write(LogLevel::Info, start) == 0) return FailLogStart(t, kLogStartFailed);
}

void EndTransaction(Transaction& t, std::string_view message) {
  const std::string& type = t.awaitingAck ? t.awaitingAck->type : t.fields.type;
  t.log.WriteEnd(type, message);
  t.log.Close();
  t.connection.Close();
  t.socketLibrary.reset();
  t.awaitingAck.reset();
}

void StartAction(Transaction& t) {
  WithdrawApproval(t);
  // A handle whose log failed keeps that failure as its result.
  if (t.logFailed == 0) t.fields.ClearRun();
  OpenTransactionLog(t);
  if (t.logFailed == 0) RunTransaction(t);
}

TransactionTable::TransactionTable() : next_(RandomFirstHandle()) {}

int TransactionTable::Initialize(const void* creator) {
  std::lock_guard lock(mutex_);
  int handle = next_;
  while (live_.contains(handle)) handle = handle % (kHandleLimit - 1) + 1;
  next_ = handle % (kHandleLimit - 1) + 1;
  auto transaction = std::make_shared<Transaction>(handle);
  transaction->creator = creator;
  SetModuleDirectory(transaction->fields);
  live_.emplace(handle, std::move(transaction));
  return handle;
}

std::shared_ptr<Transaction> TransactionTable::Find(int handle) const {
  std::lock_guard lock(mutex_);
  const auto it = live_.find(handle);
  return it == live_.end() ? nullptr : it->second;
}

void TransactionTable::Destroy(int handle) {
  std::shared_ptr<Transaction> doomed;
  {
    std::lock_guard lock(mutex_);
    const auto it = live_.find(handle);
    if (it == live_.end()) return;
    doomed = std::move(it->second);
    live_.erase(it);
  }
  // The withdrawal, and the transaction's log file and connection, close outside the
  // table's lock.
  Withdraw(doomed);
}

void TransactionTable::DestroyCreatedBy(const void* creator) {
  std::vector<std::shared_ptr<Transaction>> doomed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = live_.begin(); it != live_.end();) {
      if (it->second->creator == creator) {
        doomed.push_back(std::move(it->second));
        it = live_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& transaction : doomed) Withdraw(transaction);
}

TransactionTable& Transactions() {
  static TransactionTable table;
  return table;
}

}  // namespace orv
