// Transaction: the record of one payment transaction: the script's fields, the row of their
// action type, the log and the gateway connection a run uses, and the approval a run leaves
// awaiting Ack. One thread at a time, holding `mutex`.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "action_type.h"
#include "connection.h"
#include "fields.h"
#include "gateway_configuration.h"
#include "log.h"
#include "net_cancel.h"

namespace orv {

// An approval awaiting Ack, fixed when it arrives: a SetField afterwards cannot change what the
// Ack confirms or the network cancel withdraws.
struct Approval {
  std::string type;
  ConnectionKind netCancelKind;  // of the approval's action type
  std::string mid;
  std::string tid;
  std::string spgip;
  std::string moduleDirectory;
  int testMode = 0;
  MerchantKey merchantKey;  // a reference of its own
  // When the journal took it (BootClock) and how long it may wait for its Ack.
  int64_t heldAtBootMs = 0;
  int ackLimitSeconds = kDefaultAckLimitSeconds;
  std::string logDate{};  // YYMMDD of the day log its run wrote
};

// The approval of the fields as they stand, withdrawn on the port `netCancelKind` names.
Approval ApprovalOf(const TransactionFields& fields, ConnectionKind netCancelKind);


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
  // The row of fields.type, picked by SetField, and the label of the last type set that the
  // table knows: a value outside it keeps the label before it.
  const ActionType* action = &kUnknownActionType;
  std::string_view typeLabel;
  int logFailed = 0;  // set when the log could not be started; never reset
  GatewayConnection connection;  // left open while awaiting Ack; closes with the transaction
  TransactionLog log;
  // A run holds one start of the socket library from its beginning to its end; a run that
  // awaits Ack keeps it until the acknowledgement ends, or the transaction does.
  std::optional<net::Session> socketLibrary;
  // Set when the last run ended with "WAIT ACK INVOKING", which only a type that awaits Ack
  // writes, and no acknowledgement has run since.
  std::optional<Approval> awaitingAck;
  // Set while the approval journal holds this run's payment and no end of it is recorded.
  bool journalHeld = false;
  std::string logDate;  // YYMMDD of the day log the last run opened
  // Cleared only by the benchmark that weighs the journal against a payment without it.
  bool keepsJournal = true;
  // How long the one network cancel try of a failed run or Ack may take; shortened by tests
  // only.
  int netCancelLimitMs = kNetCancelLimitMs;
};

// Points the field set at the directory of the payment module's own file.
void SetModuleDirectory(TransactionFields& fields);

// The body of the SetField method: TransactionFields::SetNamedField, and for "type" also the
// row and its label. Ignored once the log has failed: the handle keeps that failure.
void SetField(Transaction& transaction, std::string_view name, std::string value);

// The body of the SetActionType method: the field "type", set even after a log failure.
void SetActionType(Transaction& transaction, std::string type);

}  // namespace orv
