// The field checks of the action types: the fields each type requires, and the values its
// messages may carry.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fields.h"
#include "request.h"

namespace orv {

// The check of one action type (its row's fieldCheck).
struct FieldCheck;
extern const FieldCheck kNoFieldCheck, kSecurepayFields, kOcbsaveFields, kFormpayFields,
    kReceiptFields, kCancelFields, kConfirmCaptureFields, kRepayFields, kReqrealbillFields,
    kAuthFields, kFormauthFields, kOcbQueryFields;

// The check of a formpay's pay method (its pay method row's check).
struct PayMethodCheck;
extern const PayMethodCheck kNoPayMethodCheck, kCardCheck, kOrvcardCheck, kCmsCheck, kVBankCheck,
    kOcbPointCheck;

// 1 when the fields that `check`, and for a formpay `payMethod`, require are all set, otherwise
// the code of the first one found empty (9201-9275). Fills in a missing card expiry for 3-D
// Secure card payments (formpay by card with cavv).
int CheckRequiredFields(TransactionFields& fields, const FieldCheck& check,
                        const PayMethodCheck& payMethod);

inline constexpr int kForbiddenCharacter = 9276;

// 1 when no value of `written` (RequestFields) can reach beyond its item, otherwise 9276 with
// `field` set to the SetField name of the first offender. Sealed data (`encrypted`,
// `sessionkey`) is looked at only when the script forwards it (`forwardsSealedData`): it may
// then hold only the Base64 alphabet, LF and the CRs that composing removes; otherwise the
// module makes it later in the run. Every other value may hold neither CR nor LF, an item of a
// name=value list the module joins (MerchantReserved3 of OK Cashbag and "orvcard" payments)
// neither "&" nor "=", a field of the OCB query not ":".
int CheckLineValues(const TransactionFields& fields, std::span<const WrittenField> written,
                    bool forwardsSealedData, std::string& field);

// "[9276][<label>실패|허용되지 않는 문자(<field>)]", in code page 949.
std::string ForbiddenCharacterMessage(const std::string& field, std::string_view typeLabel);

// The result message of a failed field check: "[%4d][<label>실패|<reason>]", in code page 949.
std::string FieldCheckMessage(int code, std::string_view typeLabel);

}  // namespace orv
