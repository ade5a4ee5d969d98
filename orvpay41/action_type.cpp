/*
 * Holds the constant table of action types, one row per value of the "type" field. Each row pairs
 * a name and label with a TypeProfile of the driver steps it takes, pointers to its field check,
 * request, reply and dump parts, and the connection kind of its network cancel. FindActionType
 * matches a name against the rows in table order without regard to case and returns a pointer into
 * the table, which lives for the process. ActionTypes exposes the same rows as a span.
 * kUnknownActionType sits outside the table, so neither function ever yields it.
 */
#include "action_type.h"

#include <array>

#include "field_checks.h"
#include "field_dump.h"
#include "reply.h"
#include "request.h"
#include "text.h"

namespace orv {

namespace {

// Short spellings so that each row reads as the list of columns it turns on; a column a row leaves
// out keeps its false default from TypeProfile.
constexpr bool Y = true;
constexpr ConnectionKind kStandard = ConnectionKind::Standard;
constexpr ConnectionKind kConfirm = ConnectionKind::Confirm;
constexpr ConnectionKind kOcbQuery = ConnectionKind::OcbQuery;
// Billing is the connection of reqrealbill, auth_bill and formauth_bill. Of these, only auth_bill
// sets the trailing connectFailureNamesPort, so its connect failure line names that port.
constexpr ConnectionKind kBilling = ConnectionKind::Billing;
constexpr ConnectionKind kEscrow = ConnectionKind::Escrow;
// The network cancel kind of every row except reqrealbill, whose cancel goes to Billing, the same
// kind as its payment.
constexpr ConnectionKind kNetCancel = ConnectionKind::NetCancel;
// Every row except ocbquery and escrow uses the header form; those two use their own message form
// and have no header-form request (nullptr).
constexpr MessageForm kHeader = MessageForm::Header;

// Each profile names the steps its type takes; a column it leaves out is a step not taken.
constexpr std::array kActionTypes = {
    ActionType{"securepay", "지불",
               {.makesTid = Y, .loadsKeys = Y, .signsRequest = Y, .connectionKind = kStandard,
                .checksReplySignature = Y, .decryptsReply = Y, .awaitsAck = Y,
                .netCancelAfterReceiveFailure = Y, .netCancelAfterReplyFailure = Y},
               &kSecurepayFields, kHeader, &kSecurepayRequest, &kHeaderReply, &kSealedPaymentDump,
               kNetCancel},
    ActionType{"secure_pay", "지불",
               {.makesTid = Y, .loadsKeys = Y, .signsRequest = Y, .connectionKind = kStandard,
                .checksReplySignature = Y, .decryptsReply = Y, .awaitsAck = Y,
                .netCancelAfterReceiveFailure = Y, .netCancelAfterReplyFailure = Y},
               &kNoFieldCheck, kHeader, &kSecurepayRequest, &kHeaderReply, &kSealedPaymentDump,
               kNetCancel},
    ActionType{"ocbsave", "적립",
               {.makesTid = Y, .loadsKeys = Y, .signsRequest = Y, .connectionKind = kStandard,
                .checksReplySignature = Y, .decryptsReply = Y, .awaitsAck = Y,
                .netCancelAfterReceiveFailure = Y, .netCancelAfterReplyFailure = Y},
               &kOcbsaveFields, kHeader, &kSecurepayRequest, &kHeaderReply, &kSealedPaymentDump,
               kNetCancel},
    ActionType{"formpay", "지불",
               {.makesTid = Y, .loadsKeys = Y, .encryptsFields = Y, .signsRequest = Y,
                .connectionKind = kStandard, .checksReplySignature = Y, .decryptsReply = Y,
                .awaitsAck = Y, .netCancelAfterReceiveFailure = Y, .netCancelAfterReplyFailure = Y},
               &kFormpayFields, kHeader, &kFormpayRequest, &kHeaderReply, &kFormpayDump,
               kNetCancel},
    ActionType{"receipt", "현금영수증발행",
               {.makesTid = Y, .loadsKeys = Y, .encryptsFields = Y, .signsRequest = Y,
                .connectionKind = kStandard, .checksReplySignature = Y, .decryptsReply = Y,
                .awaitsAck = Y, .netCancelAfterReplyFailure = Y},
               &kReceiptFields, kHeader, &kReceiptRequest, &kReceiptReply, &kReceiptDump,
               kNetCancel},
    ActionType{"cancel", "취소",
               {.loadsKeys = Y, .signsRequest = Y, .connectionKind = kStandard},
               &kCancelFields, kHeader, &kCancelRequest, &kHeaderReply, &kOtherDump, kNetCancel},
    ActionType{"confirm", "조회",
               {.loadsKeys = Y, .signsRequest = Y, .connectionKind = kConfirm},
               &kConfirmCaptureFields, kHeader, &kConfirmRequest, &kConfirmReply, &kOtherDump,
               kNetCancel},
    ActionType{"capture", "매입",
               {.loadsKeys = Y, .signsRequest = Y, .connectionKind = kStandard},
               &kConfirmCaptureFields, kHeader, &kCaptureRequest, &kHeaderReply, &kOtherDump,
               kNetCancel},
    ActionType{"repay", "재승인",
               {.makesTid = Y, .loadsKeys = Y, .encryptsFields = Y, .signsRequest = Y,
                .connectionKind = kStandard, .checksReplySignature = Y, .decryptsReply = Y},
               &kRepayFields, kHeader, &kRepayRequest, &kRepayReply, &kRepayDump, kNetCancel},
    ActionType{"reqrealbill", "실시간빌링승인",
               {.makesTid = Y, .loadsKeys = Y, .encryptsFields = Y, .signsRequest = Y,
                .connectionKind = kBilling, .checksReplySignature = Y, .decryptsReply = Y,
                .netCancelAfterReceiveFailure = Y, .netCancelAfterReplyFailure = Y},
               &kReqrealbillFields, kHeader, &kRealBillRequest, &kHeaderReply, &kReqRealBillDump,
               kBilling},
    ActionType{"auth", "인증",
               {.makesTid = Y, .loadsKeys = Y, .signsRequest = Y, .connectionKind = kStandard,
                .checksReplySignature = Y, .decryptsReply = Y, .netCancelAfterReplyFailure = Y},
               &kAuthFields, kHeader, &kAuthRequest, &kHeaderReply, &kOtherDump, kNetCancel},
    ActionType{"auth_bill", "실시간빌링등록",
               {.makesTid = Y, .loadsKeys = Y, .signsRequest = Y, .connectionKind = kBilling,
                .checksReplySignature = Y, .decryptsReply = Y, .netCancelAfterReplyFailure = Y},
               &kAuthFields, kHeader, &kAuthRequest, &kBillingRegistrationReply, &kOtherDump,
               kNetCancel, true},
    ActionType{"formauth", "인증",
               {.makesTid = Y, .loadsKeys = Y, .encryptsFields = Y, .signsRequest = Y,
                .connectionKind = kStandard, .checksReplySignature = Y, .decryptsReply = Y,
                .netCancelAfterReceiveFailure = Y, .netCancelAfterReplyFailure = Y},
               &kFormauthFields, kHeader, &kFormauthRequest, &kHeaderReply, &kOtherDump,
               kNetCancel},
    ActionType{"formauth_bill", "",
               {.makesTid = Y, .loadsKeys = Y, .encryptsFields = Y, .signsRequest = Y,
                .connectionKind = kBilling, .checksReplySignature = Y, .decryptsReply = Y,
                .netCancelAfterReplyFailure = Y},
               &kFormauthFields, kHeader, &kFormauthRequest, &kHeaderReply, &kOtherDump,
               kNetCancel},
    ActionType{"ocbquery", "조회",
               {.connectionKind = kOcbQuery},
               &kOcbQueryFields, MessageForm::OcbQuery, nullptr, &kHeaderReply, &kOcbQueryDump,
               kNetCancel},
    ActionType{"escrow", "에스크로",
               {.encryptsEscrow = Y, .connectionKind = kEscrow},
               &kNoFieldCheck, MessageForm::Escrow, nullptr, &kHeaderReply, &kEscrowDump,
               kNetCancel},
};

}  // namespace

// The row for a type value the table does not hold: empty name and label, no TID, no field
// encryption, no decryption and no header-form request. It still loads keys, signs, checks the
// reply signature and asks for a network cancel after a receive or reply failure, and it never
// awaits Ack. Since FindActionType scans only kActionTypes, this row is never found by name.
constexpr ActionType kUnknownActionType = {
    "", "",
    {.loadsKeys = Y, .signsRequest = Y, .connectionKind = kStandard, .checksReplySignature = Y,
     .netCancelAfterReceiveFailure = Y, .netCancelAfterReplyFailure = Y},
    &kNoFieldCheck, kHeader, nullptr, &kHeaderReply, &kOtherDump, kNetCancel};

// A linear scan that returns the first row whose name equals `type` ignoring case. "SecurePay"
// finds the securepay row, while "secure_pay" finds its own row, which differs by checking no
// fields. An empty or unknown value yields nullptr.
const ActionType* FindActionType(std::string_view type) {
  for (const ActionType& row : kActionTypes)
    if (EqualsNoCase(row.name, type)) return &row;
  return nullptr;
}

// A span over the static array, so the rows it shows stay valid for the life of the process.
std::span<const ActionType> ActionTypes() { return kActionTypes; }

}  // namespace orv
