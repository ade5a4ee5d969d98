// The process-wide table that maps the handles scripts hold to live transactions.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "gateway_configuration.h"
#include "transaction.h"

namespace orv {

// Handles are positive, unique among live transactions and differ from one transaction to
// the next. They have three digits at least, and their last three digits are those of the
// server's place in its farm (ServerPlace): the TIDs they make are whole and no other server's.
// Thread-safe. A transaction found here stays alive while its caller holds it, even if another
// thread destroys the handle meanwhile.
class TransactionTable {
 public:
  // Handles are counted from `first` on, from a random point unless given.
  explicit TransactionTable(ServerPlace place = {}, std::optional<int> first = {});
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
  const ServerPlace place_;
  int next_;
};

// The table of this process, in the place that the module folder's orvpay41.conf gives it:
// its lock is the one in TransactionTable.
TransactionTable& Transactions();

}  // namespace orv
