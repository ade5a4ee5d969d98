#include "transaction_table.h"

#include <openssl/rand.h>

#include <vector>

#include "acknowledgement.h"

namespace orv {

namespace {

// Handles stay within eight digits so that every log line keeps its columns.
constexpr int kHandleLimit = 100'000'000;

// Handles start at a random point so that two processes writing the same log file (and
// making identifiers in the same millisecond) are unlikely to share a handle.
int RandomFirstHandle() {
  unsigned int r = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) r = 0;
  return static_cast<int>(r % (kHandleLimit - 1)) + 1;
}

int Following(int handle) { return handle % (kHandleLimit - 1) + 1; }

// Three digits at least, so that the TID has all three; the last three the place's own.
bool IsOfPlace(int handle, ServerPlace place) {
  return handle >= 100 && handle % 1000 % place.count == place.number - 1;
}

void Withdraw(const std::shared_ptr<Transaction>& transaction) {
  std::lock_guard lock(transaction->mutex);
  WithdrawApproval(*transaction);
}

}  // namespace

TransactionTable::TransactionTable(ServerPlace place, std::optional<int> first)
    : place_(place), next_(first ? *first : RandomFirstHandle()) {}

int TransactionTable::Initialize(const void* creator) {
  std::lock_guard lock(mutex_);
  int handle = next_;
  while (!IsOfPlace(handle, place_) || live_.contains(handle)) handle = Following(handle);
  next_ = Following(handle);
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
  static TransactionTable table([] {
    TransactionFields module;
    SetModuleDirectory(module);
    return GatewayConfigurationOf(module.moduleDirectory).server;
  }());
  return table;
}

}  // namespace orv
