// The debug dump of the request fields: what a run with the debug switch on writes of the
// script's fields before it starts, every value redacted (redaction.h).
#pragma once

#include "fields.h"
#include "log.h"

namespace orv {

// The dump of one action type (its row's dump).
struct FieldDump;
extern const FieldDump kSealedPaymentDump, kFormpayDump, kRepayDump, kReqRealBillDump,
    kReceiptDump, kOcbQueryDump, kEscrowDump, kOtherDump;

// Writes the Debug lines of `dump`.
void DumpFields(TransactionLog& log, const TransactionFields& fields, const FieldDump& dump);

}  // namespace orv
