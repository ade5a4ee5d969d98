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

// A required member and the code given when it is empty.
using F = TransactionFields;
struct Required {
  std::string F::*member;
  int code;
};

constexpr int kFieldsComplete = 1;

int FirstMissing(const F& f, std::span<const Required> list) {
  for (const Required& required : list)
    if ((f.*required.member).empty()) return required.code;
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
constexpr Required kOcbQueryList[] = {{&F::mid, 9202}, {&F::ocbnumber, 9221}};
constexpr Required kCancelList[] = {
    {&F::admin, 9201}, {&F::mid, 9202}, {&F::pgid, 9203}, {&F::tid, 9204}, {&F::uip, 9205}};
constexpr Required kConfirmCaptureList[] = {
    {&F::admin, 9201}, {&F::mid, 9202}, {&F::pgid, 9203}, {&F::tid, 9204}};
constexpr Required kAuthList[] = {
    {&F::admin, 9201},     {&F::mid, 9202},       {&F::pgid, 9203},
    {&F::uip, 9205},       {&F::buyername, 9227}, {&F::sessionkey, 9230},
    {&F::encrypted, 9212}, {&F::url, 9206},       {&F::goodname, 9226}};
constexpr Required kFormauthList[] = {
    {&F::admin, 9201},      {&F::mid, 9202},      {&F::pgid, 9203},
    {&F::uip, 9205},        {&F::buyername, 9227}, {&F::cardnumber, 9210},
    {&F::cardexpy, 9211},   {&F::cardexpm, 9211}, {&F::authfield1, 9216},
    {&F::authfield2, 9217}};
constexpr Required kSecurepayList[] = {
    {&F::admin, 9201},     {&F::mid, 9202},        {&F::pgid, 9203},
    {&F::uip, 9205},       {&F::url, 9206},        {&F::price, 9207},
    {&F::currency, 9224},  {&F::paymethod, 9225},  {&F::goodname, 9226},
    {&F::buyername, 9227}, {&F::buyertel, 9228},   {&F::buyeremail, 9229},
    {&F::sessionkey, 9230}, {&F::encrypted, 9212}};
constexpr Required kRepayList[] = {
    {&F::admin, 9201}, {&F::mid, 9202},    {&F::pgid, 9203},         {&F::uip, 9205},
    {&F::url, 9206},   {&F::oldtid, 9204}, {&F::confirm_price, 9260}};
constexpr Required kReqrealbillList[] = {
    {&F::admin, 9201}, {&F::mid, 9202}, {&F::pgid, 9203},
    {&F::uip, 9205},   {&F::url, 9206}, {&F::billkey, 9240}};
constexpr Required kOcbsaveList[] = {
    {&F::admin, 9201},     {&F::mid, 9202},        {&F::pgid, 9203},
    {&F::uip, 9205},       {&F::url, 9206},        {&F::currency, 9224},
    {&F::paymethod, 9225}, {&F::goodname, 9226},   {&F::buyername, 9227},
    {&F::sessionkey, 9230}, {&F::encrypted, 9212}, {&F::price, 9207}};

// A card payment that carries an OCB card number is a combined payment: both amounts are
// needed, and the OCB password when both are positive.
int CheckCardWithOcb(const F& f) {
  if (f.ocbnumber.empty()) return kFieldsComplete;
  if (const int code = FirstMissing(f, {{&F::price1, 9208}, {&F::price2, 9209}});
      code != kFieldsComplete)
    return code;
  if (AsciiToInt(f.price1) > 0 && AsciiToInt(f.price2) > 0)
    return FirstMissing(f, {{&F::ocbpasswd, 9222}});
  return kFieldsComplete;
}

// 3-D Secure: the card issuer has authenticated the buyer, so a missing expiry is filled in
// and the instalment fields are asked for only when the expiry was complete.
int CheckSecureCard(F& f) {
  if (const int code = FirstMissing(f, {{&F::cardnumber, 9210}}); code != kFieldsComplete)
    return code;
  if (f.cardexpy.empty()) {
    f.cardexpy = "49";
  } else if (f.cardexpm.empty()) {
    f.cardexpm = "12";
  } else if (const int code = FirstMissing(f, {{&F::cardquota, 9213}, {&F::quotainterest, 9214}});
             code != kFieldsComplete) {
    return code;
  }
  return CheckCardWithOcb(f);
}

int CheckCard(const F& f) {
  if (const int code = FirstMissing(f, {{&F::cardnumber, 9210}, {&F::cardexpy, 9211},
                                        {&F::cardexpm, 9211}, {&F::cardquota, 9213},
                                        {&F::quotainterest, 9214}, {&F::authentification, 9215}});
      code != kFieldsComplete)
    return code;
  if (f.authentification == "00") {
    if (const int code = FirstMissing(f, {{&F::authfield1, 9216}}); code != kFieldsComplete)
      return code;
    if (f.authfield1.size() != 10) {
      if (const int code = FirstMissing(f, {{&F::authfield2, 9217}}); code != kFieldsComplete)
        return code;
    }
  }
  return CheckCardWithOcb(f);
}

int CheckCms(const F& f) {
  if (const int code =
          FirstMissing(f, {{&F::bankcode, 9218}, {&F::bankaccount, 9219}, {&F::regnumber, 9220}});
      code != kFieldsComplete)
    return code;
  if (f.cmstype == "1")
    return FirstMissing(f, {{&F::cmsday, 9251}, {&F::cmsdatefrom, 9252}, {&F::cmsdateto, 9253},
                            {&F::price_org, 9254}});
  return kFieldsComplete;
}

int CheckOcbPoint(const F& f) {
  if (const int code = FirstMissing(f, {{&F::price1, 9208}, {&F::price2, 9209}});
      code != kFieldsComplete)
    return code;
  if (f.price1 == "0" && AsciiToInt(f.price2) > 0)
    return FirstMissing(f, {{&F::ocbnumber, 9221}, {&F::ocbpasswd, 9222}});
  if (AsciiToInt(f.price1) > 0 && f.price2 == "0")
    return FirstMissing(f, {{&F::ocbnumber, 9221}});
  return kFieldsComplete;
}

int CheckCardPayment(F& f) { return f.cavv.empty() ? CheckCard(f) : CheckSecureCard(f); }

constexpr Required kOrvcardList[] = {
    {&F::price1, 9208}, {&F::price2, 9209}, {&F::cardnumber, 9210}, {&F::passwd, 9223}};
constexpr Required kVBankList[] = {{&F::perno, 9235},   {&F::void_, 9236}, {&F::vcdbank, 9210},
                                   {&F::dtinput, 9210}, {&F::nminput, 9210}};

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
  if (const int code = FirstMissing(f, {{&F::admin, 9201}, {&F::mid, 9202}, {&F::pgid, 9203},
                                        {&F::uip, 9205}, {&F::url, 9206}, {&F::currency, 9224},
                                        {&F::paymethod, 9225}, {&F::buyername, 9227}});
      code != kFieldsComplete)
    return code;
  // cmstype "2" and an OCB point payment without cash need no goods or buyer contact.
  if (f.cmstype != "2") {
    if (const int code = FirstMissing(f, {{&F::price, 9207}, {&F::goodname, 9226}});
        code != kFieldsComplete)
      return code;
  }
  if (!(payMethod.contactOnlyWithPrice2 && EqualsNoCase(f.price2, "0"))) {
    if (const int code = FirstMissing(f, {{&F::buyertel, 9228}, {&F::buyeremail, 9229}});
        code != kFieldsComplete)
      return code;
  }
  return payMethod.rule ? payMethod.rule(f) : FirstMissing(f, payMethod.required);
}

int CheckReceipt(const F& f) {
  if (const int code = FirstMissing(f, {{&F::admin, 9201}, {&F::mid, 9202}, {&F::pgid, 9203},
                                        {&F::uip, 9205}, {&F::currency, 9224},
                                        {&F::paymethod, 9225}});
      code != kFieldsComplete)
    return code;
  // A receipt for an OCB payment carries no cash receipt amounts of its own.
  if (!f.ocbnumber.empty()) return kFieldsComplete;
  return FirstMissing(f, {{&F::goodname, 9226}, {&F::buyername, 9227}, {&F::cr_price, 9270},
                          {&F::sup_price, 9271}, {&F::tax, 9272}, {&F::srvc_price, 9273},
                          {&F::reg_num, 9274}, {&F::useopt, 9275}});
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
    const bool sealed = member == &F::encrypted || member == &F::sessionkey;
    if (sealed && !forwardsSealedData) continue;
    const std::string& value = fields.*member;
    const bool allowed = sealed ? IsForwardableBase64(value)
                                : value.find_first_of(ForbiddenIn(placement)) == std::string::npos;
    if (!allowed) {
      field = SetFieldNameOf(member);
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
