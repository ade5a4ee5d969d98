// Pay methods: one row per value of the "paymethod" field that decides anything, found without
// regard to case. A row names, beside the gateway's spelling of the value, one part from each
// concern, defined beside that concern's tables: formpay's check of the pay method's own fields
// (field_checks.cpp), and what it decides of a request (request.cpp): the plain block formpay
// and receipt seal, formpay's MerchantReserved3 and its pay option. The reply's approval
// number is an item of the row itself. The driver hands each step its part.
//
// Rows are constants: a reference to one stays valid for the life of the process.
#pragma once

#include <string_view>

#include "field_checks.h"
#include "request.h"

namespace orv {

struct PayMethod {
  // As the gateway spells it. The reply's approval number is taken only for this spelling (as
  // is the pay option, whose rules name it); everything else takes the value in any case.
  std::string_view name;
  const PayMethodCheck* check;
  const PayMethodRequest* request;
  std::string_view authCodeItem;  // the reply's bracketed item with the approval number
};

// The row of a paymethod value (compared without regard to case); kOtherPayMethod outside
// the table.
const PayMethod& PayMethodOf(std::string_view paymethod);

// What every other value runs with: no check, no plain block, the merchant's own
// MerchantReserved3, no approval number.
extern const PayMethod kOtherPayMethod;

}  // namespace orv
