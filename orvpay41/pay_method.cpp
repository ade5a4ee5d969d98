/*
 * Holds the pay-method rows and finds the row of a paymethod value, compared without regard to
 * case. Values outside the table get kOtherPayMethod.
 */
#include "pay_method.h"

#include <array>

#include "text.h"

namespace orv {

namespace {

// Rows without a check or request of their own use the kNoPayMethod parts. Only Card, VCard and
// NetiMoney name an approval-number item.
constexpr std::array kPayMethods = {
    PayMethod{"Card", &kCardCheck, &kCardRequest, "CardAuthCode"},
    PayMethod{"orvcard", &kOrvcardCheck, &kOrvcardRequest, ""},
    PayMethod{"cms", &kCmsCheck, &kCmsRequest, ""},
    PayMethod{"VBank", &kVBankCheck, &kVBankRequest, ""},
    PayMethod{"hpp", &kNoPayMethodCheck, &kHppRequest, ""},
    PayMethod{"OCBPoint", &kOcbPointCheck, &kOcbPointRequest, ""},
    PayMethod{"cash", &kNoPayMethodCheck, &kCashRequest, ""},
    PayMethod{"VCard", &kNoPayMethodCheck, &kNoPayMethodRequest, "VCardAuthCode"},
    PayMethod{"NetiMoney", &kNoPayMethodCheck, &kNoPayMethodRequest, "AuthCode"},
};

}  // namespace

constexpr PayMethod kOtherPayMethod = {"", &kNoPayMethodCheck, &kNoPayMethodRequest, ""};

// A linear scan over nine rows, where the first case-insensitive match is returned.
const PayMethod& PayMethodOf(std::string_view paymethod) {
  for (const PayMethod& row : kPayMethods)
    if (EqualsNoCase(row.name, paymethod)) return row;
  return kOtherPayMethod;
}

}  // namespace orv
