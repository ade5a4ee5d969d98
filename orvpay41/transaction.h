// Transaction: the context of one payment transaction, and the process-wide table that maps
// the handles scripts hold to live transactions.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "connection.h"
#include "fields.h"
#include "log.h"

namespace orv {

// An approval awaiting Ack, fixed when it arrives: a SetField afterwards cannot change what the
// Ack confirms or the network cancel withdraws.
struct Approval {
  std::string type;
  const ActionType* action;
  std::string mid;
  std::string pgid;
  std::string tid;
  std::string spgip;
  std::string moduleDirectory;
  int testMode = 0;
  MerchantKey merchantKey;  // a reference of its own
  // When the journal took it (sys::MonotonicMs) and how long it may wait for its Ack.
  int64_t heldAtMs = 0;
  int ackLimitSeconds = kDefaultAckLimitSeconds;
};

Approval ApprovalOf(const TransactionFields& fields);

// Waits before the second and the third try of a network cancel.
inline constexpr std::array<int, 2> kNetCancelRetryWaitsMs = {1'000, 3'000};

struct Transaction {
  explicit Transaction(int handle) : handle(handle) {}
  virtual ~Transaction() = default;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  const int handle;
  // Held for every call on the transaction, so that two threads using one handle take turns.
  std::mutex mutex;
  // The object that made the transaction (TransactionTable::Initialize); opaque.
  const void* creator = nullptr;
  TransactionFields fields;
  int logFailed = 0;  // set when the log could not be started; never reset
  GatewayConnection connection;  // left open while awaiting Ack; closes with the transaction
  TransactionLog log;
  // A run holds one start of the socket library from its beginning to its end; a run that
  // awaits Ack keeps it until the acknowledgement ends, or the transaction does.
  std::optional<net::Session> socketLibrary;
  // Set when the last run ended with "WAIT ACK INVOKING" and no acknowledgement has run since.
  std::optional<Approval> awaitingAck;
  // Set while the approval journal holds this run's payment and no end of it is recorded.
  bool journalHeld = false;
  // Cleared only by the benchmark that weighs the journal against a payment without it.
  bool keepsJournal = true;
  // Shortened by tests only.
  std::array<int, 2> netCancelRetryWaitsMs = kNetCancelRetryWaitsMs;
};

// Points the field set at the directory of the payment module's own file.
void SetModuleDirectory(TransactionFields& fields);

// Opens the day's log of the transaction's type and merchant and writes the START line.
// On failure fills resultcode/resultmsg (9406: cannot open, 9407: cannot write) and sets
// the log-failure flag.
void OpenTransactionLog(Transaction& transaction);

// Ends a run: writes the END line with `message` (and the type of the approval awaiting Ack,
// if any), closes the log and the gateway connection, releases the run's start of the socket
// library and lets go of the approval.
void EndTransaction(Transaction& transaction, std::string_view message);

// The body of the StartAction method: an approval still awaiting Ack from the previous run is
// withdrawn, the previous run's work texts and results are cleared, then the log start and the
// transaction driver unless the log failed. The caller holds the transaction's mutex.
void StartAction(Transaction& transaction);

// Handles are positive, unique among live transactions and differ from one transaction to
// the next. Thread-safe. A transaction found here stays alive while its caller holds it,
// even if another thread destroys the handle meanwhile.
class TransactionTable {
 public:
  TransactionTable();
  // `creator` tags the transaction for DestroyCreatedBy.
  int Initialize(const void* creator = nullptr);
  std::shared_ptr<Transaction> Find(int handle) const;
  // Takes the handle out of the table, then (holding the transaction's mutex, so after any
  // call still running on it) withdraws an approval that awaits Ack.
  void Destroy(int handle);
  // Destroy for every live transaction that `creator` made.
  void DestroyCreatedBy(const void* creator);

 private:
  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<Transaction>> live_;
  int next_;
};

// The table of this process: its lock is the one in TransactionTable.
TransactionTable& Transactions();

}  // namespace orv
