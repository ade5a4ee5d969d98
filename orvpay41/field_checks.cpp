#include "field_checks.h"

#include <array>
#include <initializer_list>
#include <span>
#include <vector>

#include "failure_message.h"
#include "request.h"
#include "text.h"

namespace orv {

namespace {

// Result message reasons by code; every other code takes kDefaultReason.
struct ReasonRow {
  int code;
  std::string_view reason;
};

constexpr std::array kReasons = {
    ReasonRow{9201, "키패스워드 항목 누락"},
    ReasonRow{9202, "상점ID(MID) 항목 누락"},
    ReasonRow{9203, "PGID 항목 누락"},
    ReasonRow{9204, "거래번호(TID) 항목 누락"},
    ReasonRow{9205, "구매자 IP(UIP) 항목 누락"},
    ReasonRow{9206, "상점 URL(URL) 항목 누락"},
    ReasonRow{9207, "금액(price) 항목 누락"},
    ReasonRow{9208, "복합결제시에 금액1(price1) 항목 누락"},
    ReasonRow{9209, "복합결제시에 금액2(price2) 항목 누락"},
    ReasonRow{9210, "신용카드번호(cardnumber) 항목 누락"},
    ReasonRow{9211, "신용카드 유효기간(cardexpm,cardexpy) 항목 누락"},
    ReasonRow{9212, "ENCRYPTED필드 항목 누락"},
    ReasonRow{9213, "신용카드 할부기간(cardquota) 항목 누락"},
    ReasonRow{9214, "신용카드 무이자(quotainterest) 항목 누락"},
    ReasonRow{9215, "신용카드 인증설정(authentification) 항목 누락"},
    ReasonRow{9216, "신용카드 인증관련 주민등록번호(authfield1)  항목 누락"},
    ReasonRow{9217, "신용카드 인증관련 카드비밀번호(authfield2)  항목 누락"},
    ReasonRow{9218, "은행CODE(bankcode) 항목 누락"},
    ReasonRow{9219, "은행계좌번호(bankaccount) 항목 누락"},
    ReasonRow{9220, "주민등록번호(regnumber) 항목 누락"},
    ReasonRow{9221, "OK CASH BAG 카드번호(ocbcardnum) 항목 누락"},
    ReasonRow{9222, "OK CASH BAG 비밀번호(ocbpasswd) 항목 누락"},
    ReasonRow{9223, "네티머니 비밀번호(passwd) 항목 누락"},
    ReasonRow{9224, "통화(currency) 항목 누락"},
    ReasonRow{9225, "지불방법(paymethod) 항목 누락"},
    ReasonRow{9226, "상품명(goodname) 항목 누락"},
    ReasonRow{9227, "구매자명(buyername) 항목 누락"},
    ReasonRow{9228, "구매자 전화번호(buyertel) 항목 누락"},
    ReasonRow{9229, "구매자 이메일(buyeremail) 항목 누락"},
    ReasonRow{9230, "SESSIONKEY필드 항목 누락"},
    ReasonRow{9240, "BILLKEY 항목 누락"},
    ReasonRow{9251, "CMS출금예정일(cmsday) 항목 누락"},
    ReasonRow{9252, "CMS출금시작월(cmsdatefrom) 항목 누락"},
    ReasonRow{9253, "CMS출금종료월(cmsdateto) 항목 누락"},
    ReasonRow{9254, "CMS총출금금액(price_org) 항목 누락"},
};
constexpr std::string_view kDefaultReason = "필수항목 누락";

// A required member, which gives its row's code when it is empty.
using F = TransactionFields;
using Required = FieldMember;

constexpr int kFieldsComplete = 1;

int FirstMissing(const F& f, std::span<const Required> list) {
  for (const Required member : list)
    if ((f.*member).empty()) return RowOf(member).missingCode;
  return kFieldsComplete;
}

int FirstMissing(const F& f, std::initializer_list<Required> list) {
  return FirstMissing(f, std::span(list.begin(), list.size()));
}

// Sealed data as the page's sealing component writes it: Base64 in lines ended by LF or
// CR LF, or one line. Composing removes every CR (a lone one too), so what travels is the
// Base64 alphabet and LF, and a CR can never end a line of the request.
bool IsForwardableBase64(std::string_view text) {
  for (const char c : text) {
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!alphabet && c != '\n' && c != '\r') return false;
  }
  return true;
}

// The bytes that would carry a value beyond its item: a line break ends a line, "&" and "="
// start another list item, ":" another query field.
std::string_view ForbiddenIn(Placement placement) {
  switch (placement) {
    case Placement::Line: return "\r\n";
    case Placement::ListItem: return "\r\n&=";
    case Placement::Field: return "\r\n:";
  }
  return "\r\n";
}

// The types checked by a list alone, members in the order they are checked.
constexpr Required kOcbQueryList[] = {&F::mid, &F::ocbnumber};
constexpr Required kCancelList[] = {&F::admin, &F::mid, &F::pgid, &F::tid, &F::uip};
constexpr Required kConfirmCaptureList[] = {&F::admin, &F::mid, &F::pgid, &F::tid};
constexpr Required kAuthList[] = {&F::admin,     &F::mid,       &F::pgid,
                                  &F::uip,       &F::buyername, &F::sessionkey,
                                  &F::encrypted, &F::url,       &F::goodname};
constexpr Required kFormauthList[] = {&F::admin,      &F::mid,        &F::pgid,     &F::uip,
                                      &F::buyername,  &F::cardnumber, &F::cardexpy, &F::cardexpm,
                                      &F::authfield1, &F::authfield2};
constexpr Required kSecurepayList[] = {&F::admin,      &F::mid,       &F::pgid,     &F::uip,
                                       &F::url,        &F::price,     &F::currency, &F::paymethod,
                                       &F::goodname,   &F::buyername, &F::buyertel, &F::buyeremail,
                                       &F::sessionkey, &F::encrypted};
constexpr Required kRepayList[] = {&F::admin, &F::mid,    &F::pgid,         &F::uip,
                                   &F::url,   &F::oldtid, &F::confirm_price};
constexpr Required kReqrealbillList[] = {&F::admin, &F::mid, &F::pgid,
                                         &F::uip,   &F::url, &F::billkey};
constexpr Required kOcbsaveList[] = {&F::admin,     &F::mid,        &F::pgid,      &F::uip,
                                     &F::url,       &F::currency,   &F::paymethod, &F::goodname,
                                     &F::buyername, &F::sessionkey, &F::encrypted, &F::price};

// A card payment that carries an OCB card number is a combined payment: both amounts are
// needed, and the OCB password when both are positive.
int CheckCardWithOcb(const F& f) {
  if (f.ocbnumber.empty()) return kFieldsComplete;
  if (const int code = FirstMissing(f, {&F::price1, &F::price2}); code != kFieldsComplete)
    return code;
  if (AsciiToInt(f.price1) > 0 && AsciiToInt(f.price2) > 0) return FirstMissing(f, {&F::ocbpasswd});
  return kFieldsComplete;
}

// 3-D Secure: the card issuer has authenticated the buyer, so a missing expiry is filled in
// and the instalment fields are asked for only when the expiry was complete.
int CheckSecureCard(F& f) {
  if (const int code = FirstMissing(f, {&F::cardnumber}); code != kFieldsComplete) return code;
  if (f.cardexpy.empty()) {
    f.cardexpy = "49";
  } else if (f.cardexpm.empty()) {
    f.cardexpm = "12";
  } else if (const int code = FirstMissing(f, {&F::cardquota, &F::quotainterest});
             code != kFieldsComplete) {
    return code;
  }
  return CheckCardWithOcb(f);
}

int CheckCard(const F& f) {
  if (const int code = FirstMissing(f, {&F::cardnumber, &F::cardexpy, &F::cardexpm, &F::cardquota,
                                        &F::quotainterest, &F::authentification});
      code != kFieldsComplete)
    return code;
  if (f.authentification == "00") {
    if (const int code = FirstMissing(f, {&F::authfield1}); code != kFieldsComplete) return code;
    if (f.authfield1.size() != 10) {
      if (const int code = FirstMissing(f, {&F::authfield2}); code != kFieldsComplete) return code;
    }
  }
  return CheckCardWithOcb(f);
}

int CheckCms(const F& f) {
  if (const int code = FirstMissing(f, {&F::bankcode, &F::bankaccount, &F::regnumber});
      code != kFieldsComplete)
    return code;
  if (f.cmstype == "1")
    return FirstMissing(f, {&F::cmsday, &F::cmsdatefrom, &F::cmsdateto, &F::price_org});
  return kFieldsComplete;
}

int CheckOcbPoint(const F& f) {
  if (const int code = FirstMissing(f, {&F::price1, &F::price2}); code != kFieldsComplete)
    return code;
  if (f.price1 == "0" && AsciiToInt(f.price2) > 0)
    return FirstMissing(f, {&F::ocbnumber, &F::ocbpasswd});
  if (AsciiToInt(f.price1) > 0 && f.price2 == "0") return FirstMissing(f, {&F::ocbnumber});
  return kFieldsComplete;
}

int CheckCardPayment(F& f) { return f.cavv.empty() ? CheckCard(f) : CheckSecureCard(f); }

constexpr Required kOrvcardList[] = {&F::price1, &F::price2, &F::cardnumber, &F::passwd};
constexpr Required kVBankList[] = {&F::perno, &F::void_, &F::vcdbank, &F::dtinput, &F::nminput};

}  // namespace

// A pay method checked by a list alone has no rule.
struct PayMethodCheck {
  std::span<const Required> required;
  int (*rule)(F&) = nullptr;
  // The buyer's phone and e-mail are asked for only when price2 is not "0" (any case).
  bool contactOnlyWithPrice2 = false;
};

constexpr PayMethodCheck kNoPayMethodCheck = {};
constexpr PayMethodCheck kCardCheck = {{}, CheckCardPayment};
constexpr PayMethodCheck kOrvcardCheck = {kOrvcardList};
constexpr PayMethodCheck kCmsCheck = {{}, [](F& f) { return CheckCms(f); }};
constexpr PayMethodCheck kVBankCheck = {kVBankList};
constexpr PayMethodCheck kOcbPointCheck = {{}, [](F& f) { return CheckOcbPoint(f); }, true};

namespace {

int CheckFormpay(F& f, const PayMethodCheck& payMethod) {
  if (const int code = FirstMissing(f, {&F::admin, &F::mid, &F::pgid, &F::uip, &F::url,
                                        &F::currency, &F::paymethod, &F::buyername});
      code != kFieldsComplete)
    return code;
  // cmstype "2" and an OCB point payment without cash need no goods or buyer contact.
  if (f.cmstype != "2") {
    if (const int code = FirstMissing(f, {&F::price, &F::goodname}); code != kFieldsComplete)
      return code;
  }
  if (!(payMethod.contactOnlyWithPrice2 && EqualsNoCase(f.price2, "0"))) {
    if (const int code = FirstMissing(f, {&F::buyertel, &F::buyeremail}); code != kFieldsComplete)
      return code;
  }
  return payMethod.rule ? payMethod.rule(f) : FirstMissing(f, payMethod.required);
}

int CheckReceipt(const F& f) {
  if (const int code =
          FirstMissing(f, {&F::admin, &F::mid, &F::pgid, &F::uip, &F::currency, &F::paymethod});
      code != kFieldsComplete)
    return code;
  // A receipt for an OCB payment carries no cash receipt amounts of its own.
  if (!f.ocbnumber.empty()) return kFieldsComplete;
  return FirstMissing(f, {&F::goodname, &F::buyername, &F::cr_price, &F::sup_price, &F::tax,
                          &F::srvc_price, &F::reg_num, &F::useopt});
}

}  // namespace

// A type checked by a list alone has no rule; a rule decides for its type alone.
struct FieldCheck {
  std::span<const Required> required;
  int (*rule)(F&, const PayMethodCheck&) = nullptr;
};

constexpr FieldCheck kNoFieldCheck = {};
constexpr FieldCheck kSecurepayFields = {kSecurepayList};
constexpr FieldCheck kOcbsaveFields = {kOcbsaveList};
constexpr FieldCheck kFormpayFields = {{}, CheckFormpay};
constexpr FieldCheck kReceiptFields = {
    {}, [](F& f, const PayMethodCheck&) { return CheckReceipt(f); }};
constexpr FieldCheck kCancelFields = {kCancelList};
constexpr FieldCheck kConfirmCaptureFields = {kConfirmCaptureList};
constexpr FieldCheck kRepayFields = {kRepayList};
constexpr FieldCheck kReqrealbillFields = {kReqrealbillList};
constexpr FieldCheck kAuthFields = {kAuthList};
constexpr FieldCheck kFormauthFields = {kFormauthList};
constexpr FieldCheck kOcbQueryFields = {kOcbQueryList};

int CheckRequiredFields(TransactionFields& fields, const FieldCheck& check,
                        const PayMethodCheck& payMethod) {
  return check.rule ? check.rule(fields, payMethod) : FirstMissing(fields, check.required);
}

int CheckLineValues(const TransactionFields& fields, std::span<const WrittenField> written,
                    bool forwardsSealedData, std::string& field) {
  for (const auto& [member, placement] : written) {
    const bool sealed = RowOf(member).secrecy == Secrecy::Sealed;
    if (sealed && !forwardsSealedData) continue;
    const std::string& value = fields.*member;
    const bool allowed = sealed ? IsForwardableBase64(value)
                                : value.find_first_of(ForbiddenIn(placement)) == std::string::npos;
    if (!allowed) {
      field = RowOf(member).setName;
      return kForbiddenCharacter;
    }
  }
  return kFieldsComplete;
}

std::string ForbiddenCharacterMessage(const std::string& field, std::string_view typeLabel) {
  return FailureMessage(kForbiddenCharacter, typeLabel, "허용되지 않는 문자(" + field + ")");
}

std::string FieldCheckMessage(int code, std::string_view typeLabel) {
  std::string_view reason = kDefaultReason;
  for (const ReasonRow& row : kReasons)
    if (row.code == code) reason = row.reason;
  return FailureMessage(code, typeLabel, reason);
}

}  // namespace orv
