// The field checks of the action types: the fields each type requires, and the values its
// messages may carry.
#pragma once

#include <string>

#include "fields.h"

namespace orv {

// The check of one action type (its row's fieldCheck).
struct FieldCheck;
extern const FieldCheck kNoFieldCheck, kSecurepayFields, kOcbsaveFields, kFormpayFields,
    kReceiptFields, kCancelFields, kConfirmCaptureFields, kRepayFields, kReqrealbillFields,
    kAuthFields, kFormauthFields, kOcbQueryFields;

// 1 when the fields the transaction's type requires are all set, otherwise the code of the
// first one found empty (9201-9275). Fills in a missing card expiry for 3-D Secure card
// payments (formpay by card with cavv).
int CheckRequiredFields(TransactionFields& fields);

inline constexpr int kForbiddenCharacter = 9276;

// 1 when no value that the type's messages carry can reach beyond its item, otherwise 9276
// with `field` set to the SetField name of the first offender. Sealed data the script forwards
// (`encrypted`, `sessionkey`) may hold only the Base64 alphabet, LF and the CRs that composing
// removes; every other value neither CR nor LF, an item of a name=value list the module joins
// (MerchantReserved3 of OK Cashbag and "orvcard" payments) neither "&" nor "=", a field of the
// OCB query not ":". Values the module makes itself later in the run are not looked at.
int CheckLineValues(const TransactionFields& fields, std::string& field);

// "[9276][<label>실패|허용되지 않는 문자(<field>)]", in code page 949.
std::string ForbiddenCharacterMessage(const std::string& field, const std::string& typeLabel);

// The result message of a failed field check: "[%4d][<label>실패|<reason>]", in code page 949.
std::string FieldCheckMessage(int code, const std::string& typeLabel);

}  // namespace orv
