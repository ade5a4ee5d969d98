/*
 * Keeps a Transaction's action row in step with its "type" field after each set, and snapshots
 * what an Ack or network cancel needs into an Approval.
 */
#include "transaction.h"

#include <openssl/evp.h>

#include "sys/sys.h"
#include "text.h"

namespace orv {

namespace {

void PickActionType(Transaction& t) {
  const ActionType* row = FindActionType(t.fields.type);
  t.action = row ? row : &kUnknownActionType;
  if (row) t.typeLabel = row->label;
}

}  // namespace

Approval ApprovalOf(const TransactionFields& f, ConnectionKind netCancelKind) {
  Approval approval{f.type, netCancelKind, f.mid, f.tid, f.spgip, f.moduleDirectory,
                    f.testMode, {}};
  // The approval takes a key reference of its own through EVP_PKEY_up_ref; if that fails, the
  // approval is left without a key.
  if (f.merchantKey && EVP_PKEY_up_ref(f.merchantKey.get()) == 1)
    approval.merchantKey.reset(f.merchantKey.get());
  return approval;
}

void SetModuleDirectory(TransactionFields& fields) {
  fields.moduleDirectory = sys::ModuleDirectory(reinterpret_cast<const void*>(&SetModuleDirectory));
}

void SetField(Transaction& t, std::string_view name, std::string value) {
  if (t.logFailed) return;
  t.fields.SetNamedField(name, std::move(value));
  if (EqualsNoCase(name, "type")) PickActionType(t);
}

void SetActionType(Transaction& t, std::string type) {
  t.fields.SetNamedField("type", std::move(type));
  PickActionType(t);
}

}  // namespace orv
