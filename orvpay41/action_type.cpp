#include "action_type.h"

#include <array>

#include "field_checks.h"
#include "field_dump.h"
#include "reply.h"
#include "request.h"
#include "text.h"

namespace orv {

namespace {

constexpr bool Y = true;
constexpr bool N = false;
constexpr ConnectionKind kStandard = ConnectionKind::Standard;
constexpr ConnectionKind kConfirm = ConnectionKind::Confirm;
constexpr ConnectionKind kOcbQuery = ConnectionKind::OcbQuery;
constexpr ConnectionKind kBilling = ConnectionKind::Billing;
constexpr ConnectionKind kEscrow = ConnectionKind::Escrow;
constexpr ConnectionKind kNetCancel = ConnectionKind::NetCancel;
constexpr MessageForm kHeader = MessageForm::Header;

// Profile columns: makes TID, loads keys, encrypts fields, escrow encryption, signs request,
// connection kind, checks reply signature, decrypts reply, awaits Ack when "00",
// net cancel after a receive failure, net cancel after a signature check or decryption failure.
constexpr std::array kActionTypes = {
    ActionType{"securepay", "지불", {Y, Y, N, N, Y, kStandard, Y, Y, Y, Y, Y},
               &kSecurepayFields, kHeader, &kSecurepayRequest, &kHeaderReply,
               &kSealedPaymentDump, kNetCancel},
    ActionType{"secure_pay", "지불", {Y, Y, N, N, Y, kStandard, Y, Y, Y, Y, Y},
               &kNoFieldCheck, kHeader, &kSecurepayRequest, &kHeaderReply,
               &kSealedPaymentDump, kNetCancel},
    ActionType{"ocbsave", "적립", {Y, Y, N, N, Y, kStandard, Y, Y, Y, Y, Y},
               &kOcbsaveFields, kHeader, &kSecurepayRequest, &kHeaderReply,
               &kSealedPaymentDump, kNetCancel},
    ActionType{"formpay", "지불", {Y, Y, Y, N, Y, kStandard, Y, Y, Y, Y, Y},
               &kFormpayFields, kHeader, &kFormpayRequest, &kHeaderReply, &kFormpayDump,
               kNetCancel},
    ActionType{"receipt", "현금영수증발행", {Y, Y, Y, N, Y, kStandard, Y, Y, Y, N, Y},
               &kReceiptFields, kHeader, &kReceiptRequest, &kReceiptReply, &kReceiptDump,
               kNetCancel},
    ActionType{"cancel", "취소", {N, Y, N, N, Y, kStandard, N, N, N, N, N},
               &kCancelFields, kHeader, &kCancelRequest, &kHeaderReply, &kOtherDump,
               kNetCancel},
    ActionType{"confirm", "조회", {N, Y, N, N, Y, kConfirm, N, N, N, N, N},
               &kConfirmCaptureFields, kHeader, &kConfirmRequest, &kConfirmReply, &kOtherDump,
               kNetCancel},
    ActionType{"capture", "매입", {N, Y, N, N, Y, kStandard, N, N, N, N, N},
               &kConfirmCaptureFields, kHeader, &kCaptureRequest, &kHeaderReply, &kOtherDump,
               kNetCancel},
    ActionType{"repay", "재승인", {Y, Y, Y, N, Y, kStandard, Y, Y, N, N, N},
               &kRepayFields, kHeader, &kRepayRequest, &kRepayReply, &kRepayDump, kNetCancel},
    ActionType{"reqrealbill", "실시간빌링승인", {Y, Y, Y, N, Y, kBilling, Y, Y, N, Y, Y},
               &kReqrealbillFields, kHeader, &kRealBillRequest, &kHeaderReply,
               &kReqRealBillDump, kBilling},
    ActionType{"auth", "인증", {Y, Y, N, N, Y, kStandard, Y, Y, N, N, Y},
               &kAuthFields, kHeader, &kAuthRequest, &kHeaderReply, &kOtherDump, kNetCancel},
    ActionType{"auth_bill", "실시간빌링등록", {Y, Y, N, N, Y, kBilling, Y, Y, N, N, Y},
               &kAuthFields, kHeader, &kAuthRequest, &kBillingRegistrationReply, &kOtherDump,
               kNetCancel, true},
    ActionType{"formauth", "인증", {Y, Y, Y, N, Y, kStandard, Y, Y, N, Y, Y},
               &kFormauthFields, kHeader, &kFormauthRequest, &kHeaderReply, &kOtherDump,
               kNetCancel},
    ActionType{"formauth_bill", "", {Y, Y, Y, N, Y, kBilling, Y, Y, N, N, Y},
               &kFormauthFields, kHeader, &kFormauthRequest, &kHeaderReply, &kOtherDump,
               kNetCancel},
    ActionType{"ocbquery", "조회", {N, N, N, N, N, kOcbQuery, N, N, N, N, N},
               &kOcbQueryFields, MessageForm::OcbQuery, nullptr, &kHeaderReply, &kOcbQueryDump,
               kNetCancel},
    ActionType{"escrow", "에스크로", {N, N, N, Y, N, kEscrow, N, N, N, N, N},
               &kNoFieldCheck, MessageForm::Escrow, nullptr, &kHeaderReply, &kEscrowDump,
               kNetCancel},
};

}  // namespace

constexpr ActionType kUnknownActionType = {
    "", "", {N, Y, N, N, Y, kStandard, Y, N, N, Y, Y},
    &kNoFieldCheck, kHeader, nullptr, &kHeaderReply, &kOtherDump, kNetCancel};

const ActionType* FindActionType(std::string_view type) {
  for (const ActionType& row : kActionTypes)
    if (EqualsNoCase(row.name, type)) return &row;
  return nullptr;
}

std::span<const ActionType> ActionTypes() { return kActionTypes; }

}  // namespace orv
