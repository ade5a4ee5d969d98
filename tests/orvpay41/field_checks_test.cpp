/*
 * Tests the required-field check and the line-value check that run before a request is composed,
 * and the messages built from their codes. The CheckRequired and CheckLines wrappers look up the
 * per-type parts through test::RowOf and PayMethodOf, so each test only fills a TransactionFields,
 * either through SetNamedField or its members directly. ExpectWalk drives most required-field
 * tests. It sets members one by one and expects each check to report the code of the next missing
 * member, then 1 once nothing is missing. The line-value tests plant a line break or a list
 * separator in one value and expect kForbiddenCharacter with that member's name, or 1 when the
 * value never reaches a written line as given.
 */
#include "field_checks.h"

#include <gtest/gtest.h>

#include <vector>

#include "action_row.h"

namespace orv {
namespace {

// The field check steps as the driver runs them, with the parts of the fields' type.
int CheckRequired(TransactionFields& f) {
  // The fields go in by non-const reference because the check may write into them;
  // SecureCardFillsTheExpiry shows an empty cardexpy coming back as "49". The result is 1 on a
  // pass, otherwise the code of the first missing member.
  return CheckRequiredFields(f, *test::RowOf(f.type).fieldCheck,
                             *PayMethodOf(f.paymethod).check);
}

// Composes the written fields the same way as for a real request, so the line check sees exactly
// the values that would be sent; offender receives the name of the rejected member.
int CheckLines(const TransactionFields& f, std::string& offender) {
  const TypeProfile& profile = test::RowOf(f.type).profile;
  const std::vector<WrittenField> written =
      RequestFields(f, test::RequestPartsOf(f), profile.encryptsFields);
  // The sealed-data flag decides how encrypted and sessionkey values are judged; the securepay
  // cases below pass with line breaks in encrypted while ocbsave rejects them in sessionkey.
  return CheckLineValues(f, written, profile.ForwardsSealedData(), offender);
}

// Checking a type walks its members in order: with every member empty the first one's code
// comes back; setting it brings the next one's code, and so on until the check passes.
struct Step {
  // Name as SetNamedField takes it; set to value only after the check that expects code.
  std::string_view name;
  std::string_view value;
  // Code reported while this member is still empty; codes are not in numeric order, e.g. auth
  // reports 9230 before 9212.
  int code;
};
struct Walk {
  std::string_view type;
  // Members set before the walk starts; they pick the branch (cmstype, price1, ocbnumber) and are
  // never checked for themselves.
  std::vector<std::pair<std::string_view, std::string_view>> preset;
  std::vector<Step> steps;
};

void ExpectWalk(const Walk& walk) {
  // The first preset value joins the type in the trace because several walks share the type
  // formpay, e.g. "formpay 5" for the card payment with OCB.
  SCOPED_TRACE(std::string(walk.type) + " " +
               (walk.preset.empty() ? "" : std::string(walk.preset.front().second)));
  TransactionFields fields;
  fields.SetNamedField("type", std::string(walk.type));
  for (const auto& [name, value] : walk.preset) fields.SetNamedField(name, std::string(value));
  for (const Step& step : walk.steps) {
    // Checked before setting, so the code must be the one for this still-empty member; cardexpy
    // and cardexpm both expect 9211 because the expiry needs both halves.
    EXPECT_EQ(CheckRequired(fields), step.code) << "before " << step.name;
    fields.SetNamedField(step.name, std::string(step.value));
  }
  // After the last step the check must pass; a walk with no steps thus asserts that the type
  // passes with only its type set.
  EXPECT_EQ(CheckRequired(fields), 1);
}

// The three members most types ask for first; ocbquery asks only for mid.
const std::vector<Step> kMerchant = {
    {"admin", "pw", 9201}, {"mid", "m1", 9202}, {"pgid", "p1", 9203}};

// first is taken by value so the shared lists such as kMerchant stay unchanged while the result
// grows.
std::vector<Step> Join(std::vector<Step> first, const std::vector<Step>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// Each list is the exact order in which a type reports its members. The uppercase SECUREPAY shows
// type names are matched regardless of case. repay reports oldtid with the TID code 9204.
// secure_pay, escrow and refund ask for nothing.
TEST(CheckRequiredFields, ListTypesInOrder) {
  const std::vector<Step> authSteps = Join(
      kMerchant, {{"uip", "1", 9205}, {"buyername", "b", 9227}, {"sessionkey", "s", 9230},
                  {"encrypted", "e", 9212}, {"url", "u", 9206}, {"goodname", "g", 9226}});
  const std::vector<Step> formauthSteps = Join(
      kMerchant, {{"uip", "1", 9205}, {"buyername", "b", 9227}, {"cardnumber", "1", 9210},
                  {"cardexpy", "27", 9211}, {"cardexpm", "01", 9211}, {"authfield1", "1", 9216},
                  {"authfield2", "2", 9217}});
  const std::vector<Step> confirmSteps = Join(kMerchant, {{"tid", "t", 9204}});
  const Walk walks[] = {
      {"ocbquery", {}, {{"mid", "m1", 9202}, {"ocbnumber", "1", 9221}}},
      {"cancel", {}, Join(kMerchant, {{"tid", "t", 9204}, {"uip", "1", 9205}})},
      {"confirm", {}, confirmSteps},
      {"capture", {}, confirmSteps},
      {"auth", {}, authSteps},
      {"auth_bill", {}, authSteps},
      {"formauth", {}, formauthSteps},
      {"formauth_bill", {}, formauthSteps},
      {"SECUREPAY", {},
       Join(kMerchant, {{"uip", "1", 9205}, {"url", "u", 9206}, {"price", "100", 9207},
                        {"currency", "WON", 9224}, {"paymethod", "card", 9225},
                        {"goodname", "g", 9226}, {"buyername", "b", 9227},
                        {"buyertel", "t", 9228}, {"buyeremail", "e", 9229},
                        {"sessionkey", "s", 9230}, {"encrypted", "e", 9212}})},
      {"repay", {},
       Join(kMerchant, {{"uip", "1", 9205}, {"url", "u", 9206}, {"oldtid", "t", 9204},
                        {"confirm_price", "100", 9260}})},
      {"reqrealbill", {},
       Join(kMerchant, {{"uip", "1", 9205}, {"url", "u", 9206}, {"billkey", "k", 9240}})},
      {"ocbsave", {},
       Join(kMerchant, {{"uip", "1", 9205}, {"url", "u", 9206}, {"currency", "WON", 9224},
                        {"paymethod", "ocb", 9225}, {"goodname", "g", 9226},
                        {"buyername", "b", 9227}, {"sessionkey", "s", 9230},
                        {"encrypted", "e", 9212}, {"price", "100", 9207}})},
      {"receipt", {},
       Join(kMerchant, {{"uip", "1", 9205}, {"currency", "WON", 9224},
                        {"paymethod", "cash", 9225}, {"goodname", "g", 9226},
                        {"buyername", "b", 9227}, {"cr_price", "110", 9270},
                        {"sup_price", "100", 9271}, {"tax", "10", 9272},
                        {"srvc_price", "0", 9273}, {"reg_num", "1", 9274},
                        {"useopt", "1", 9275}})},
      {"secure_pay", {}, {}},
      {"escrow", {}, {}},
      {"refund", {}, {}},
  };
  for (const Walk& walk : walks) ExpectWalk(walk);
}

// The members every formpay needs before its payment method is looked at.
std::vector<Step> FormpaySteps(std::string_view paymethod) {
  return Join(kMerchant, {{"uip", "1", 9205}, {"url", "u", 9206}, {"currency", "WON", 9224},
                          {"paymethod", paymethod, 9225}, {"buyername", "b", 9227},
                          {"price", "100", 9207}, {"goodname", "g", 9226},
                          {"buyertel", "t", 9228}, {"buyeremail", "e", 9229}});
}

TEST(CheckRequiredFields, FormpayByPaymethod) {
  // Card with authentification "00" asks for both authfields; with an OCB number and "01" it asks
  // for price1, price2 and ocbpasswd instead. cmstype 1 adds the CMS schedule after the bank
  // members, cmstype 3 stops at regnumber. For ocbpoint, price1 0 with price2 5 needs card and
  // password, price1 5 with price2 0 needs only the card, 5 and 5 need nothing more. vbank reports
  // its last three members with 9210; bank adds nothing.
  const Walk walks[] = {
      {"formpay", {},
       Join(FormpaySteps("card"),
            {{"cardnumber", "1", 9210}, {"cardexpy", "27", 9211}, {"cardexpm", "01", 9211},
             {"cardquota", "00", 9213}, {"quotainterest", "0", 9214},
             {"authentification", "00", 9215}, {"authfield1", "123456", 9216},
             {"authfield2", "12", 9217}})},
      {"formpay", {{"ocbnumber", "5"}},  // a card payment combined with OCB points
       Join(FormpaySteps("Card"),
            {{"cardnumber", "1", 9210}, {"cardexpy", "27", 9211}, {"cardexpm", "01", 9211},
             {"cardquota", "00", 9213}, {"quotainterest", "0", 9214},
             {"authentification", "01", 9215}, {"price1", "1", 9208}, {"price2", "2", 9209},
             {"ocbpasswd", "pw", 9222}})},
      {"formpay", {{"cmstype", "1"}},
       Join(FormpaySteps("cms"),
            {{"bankcode", "1", 9218}, {"bankaccount", "2", 9219}, {"regnumber", "3", 9220},
             {"cmsday", "1", 9251}, {"cmsdatefrom", "1", 9252}, {"cmsdateto", "1", 9253},
             {"price_org", "1", 9254}})},
      {"formpay", {{"cmstype", "3"}},
       Join(FormpaySteps("CMS"),
            {{"bankcode", "1", 9218}, {"bankaccount", "2", 9219}, {"regnumber", "3", 9220}})},
      {"formpay", {{"price1", "0"}},
       Join(FormpaySteps("ocbpoint"),
            {{"price2", "5", 9209}, {"ocbnumber", "1", 9221}, {"ocbpasswd", "pw", 9222}})},
      {"formpay", {{"price1", " 5"}},  // read as atoi reads it
       Join(FormpaySteps("OcbPoint"), {{"price2", "0", 9209}, {"ocbnumber", "1", 9221}})},
      {"formpay", {{"price1", "5"}},
       Join(FormpaySteps("ocbpoint"), {{"price2", "5", 9209}})},
      {"formpay", {},
       Join(FormpaySteps("orvcard"), {{"price1", "1", 9208}, {"price2", "2", 9209},
                                      {"cardnumber", "1", 9210}, {"passwd", "pw", 9223}})},
      {"formpay", {},
       Join(FormpaySteps("vbank"), {{"perno", "1", 9235}, {"void", "1", 9236},
                                    {"vcdbank", "1", 9210}, {"dtinput", "1", 9210},
                                    {"nminput", "1", 9210}})},
      {"formpay", {}, FormpaySteps("bank")},
  };
  for (const Walk& walk : walks) ExpectWalk(walk);
}

// A formpay by card whose members up to the card number are all set.
TransactionFields CardFormpay() {
  TransactionFields f;
  for (const auto& [name, value] :
       std::vector<std::pair<std::string_view, std::string_view>>{
           {"type", "formpay"}, {"admin", "pw"}, {"mid", "m1"}, {"pgid", "p1"}, {"uip", "1"},
           {"url", "u"}, {"currency", "WON"}, {"paymethod", "card"}, {"buyername", "b"},
           {"price", "100"}, {"goodname", "g"}, {"buyertel", "t"}, {"buyeremail", "e"},
           {"cardnumber", "4000"}})
    f.SetNamedField(name, std::string(value));
  return f;
}

TEST(CheckRequiredFields, SecureCardFillsTheExpiry) {
  struct Case {
    const char* what;
    std::string_view cardexpy, cardexpm, cardquota;
    int code;
    std::string_view cardexpyAfter, cardexpmAfter;
  };
  // With cavv set, an empty year is filled with "49" and a present year without month gets month
  // "12"; a filled expiry also stops the instalment members being asked for, while a complete
  // given expiry still goes on to cardquota (9213) and quotainterest (9214).
  const Case cases[] = {
      {"no expiry: year 49, month stays empty", "", "", "", 1, "49", ""},
      {"no month: month 12", "27", "", "", 1, "27", "12"},
      {"full expiry: instalments needed", "27", "01", "", 9213, "27", "01"},
      {"full expiry and instalments", "27", "01", "00", 9214, "27", "01"},
  };
  for (const Case& c : cases) {
    TransactionFields f = CardFormpay();
    // A non-empty cavv is what makes the check fill in the expiry instead of reporting 9211.
    f.cavv = "cavv";
    f.cardexpy = c.cardexpy;
    f.cardexpm = c.cardexpm;
    f.cardquota = c.cardquota;
    EXPECT_EQ(CheckRequired(f), c.code) << c.what;
    EXPECT_EQ(f.cardexpy, c.cardexpyAfter) << c.what;
    EXPECT_EQ(f.cardexpm, c.cardexpmAfter) << c.what;
  }

  TransactionFields noCard = CardFormpay();
  noCard.cavv = "cavv";
  // The card number is checked before any filling, so a missing number returns 9210 and leaves
  // cardexpy untouched.
  noCard.cardnumber.clear();
  EXPECT_EQ(CheckRequired(noCard), 9210);
  EXPECT_EQ(noCard.cardexpy, "");

  TransactionFields withOcb = CardFormpay();  // the OCB check follows the filled-in expiry
  withOcb.cavv = "cavv";
  withOcb.ocbnumber = "5";
  // 9208 rather than 9213: the expiry was filled, the instalments were skipped, and the OCB branch
  // then wants price1.
  EXPECT_EQ(CheckRequired(withOcb), 9208);
}

TEST(CheckRequiredFields, CardRules) {
  // Expiry, instalments and interest are set so that only the authentication rules and the OCB
  // branch are left to decide the result.
  const auto card = [](std::string_view authentification, std::string_view authfield1) {
    TransactionFields f = CardFormpay();
    f.cardexpy = "27";
    f.cardexpm = "01";
    f.cardquota = "00";
    f.quotainterest = "0";
    f.authentification = authentification;
    f.authfield1 = authfield1;
    return f;
  };
  struct Case {
    const char* what;
    TransactionFields fields;
    int code;
  };
  // With "00", authfield2 is asked for only when authfield1 is shorter than 10 bytes: 9 bytes
  // gives 9217, 10 bytes gives 1. "0" is not "00", so it asks for no authfield.
  Case cases[] = {
      {"a 10-byte authfield1 needs no authfield2", card("00", "1234567890"), 1},
      {"a 9-byte authfield1 needs authfield2", card("00", "123456789"), 9217},
      {"\"00\" is compared exactly", card("0", ""), 1},
      {"other authentication needs no authfield1", card("01", ""), 1},
  };
  // The cases are not const because CheckRequired takes its fields by non-const reference.
  for (Case& c : cases) EXPECT_EQ(CheckRequired(c.fields), c.code) << c.what;

  // Card with OCB: the password only when both amounts are positive.
  struct Amounts {
    std::string_view price1, price2;
    int code;
  };
  // Both amounts are non-empty, so only the password rule is at stake: "x" and "-1" do not count
  // as positive, and neither does 0 on either side.
  const Amounts amounts[] = {{"1", "2", 9222}, {"0", "2", 1}, {"2", "0", 1}, {"x", "2", 1},
                             {"-1", "2", 1}};
  for (const Amounts& a : amounts) {
    TransactionFields f = card("01", "");
    f.ocbnumber = "5";
    f.price1 = a.price1;
    f.price2 = a.price2;
    EXPECT_EQ(CheckRequired(f), a.code) << a.price1 << "/" << a.price2;
  }
}

TEST(CheckRequiredFields, WhatSpecialCasesLeaveOut) {
  TransactionFields cms;
  for (const auto& [name, value] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"type", "formpay"}, {"admin", "pw"}, {"mid", "m1"}, {"pgid", "p1"}, {"uip", "1"},
           {"url", "u"}, {"currency", "WON"}, {"paymethod", "bank"}, {"buyername", "b"},
           {"buyertel", "t"}, {"buyeremail", "e"}, {"cmstype", "2"}})
    cms.SetNamedField(name, std::string(value));
  // The same members without cmstype would stop at price (9207).
  EXPECT_EQ(CheckRequired(cms), 1) << "cmstype 2 needs neither price nor goodname";

  TransactionFields ocbpoint;
  for (const auto& [name, value] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"type", "FORMPAY"}, {"admin", "pw"}, {"mid", "m1"}, {"pgid", "p1"}, {"uip", "1"},
           {"url", "u"}, {"currency", "WON"}, {"paymethod", "OCBPOINT"}, {"buyername", "b"},
           {"price", "100"}, {"goodname", "g"}, {"price1", "0"}, {"price2", "0"}})
    ocbpoint.SetNamedField(name, std::string(value));
  // Without the zero amounts the walk above would ask for buyertel (9228) next.
  EXPECT_EQ(CheckRequired(ocbpoint), 1) << "ocbpoint with price2 0 needs no contact";

  TransactionFields receipt;
  for (const auto& [name, value] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"type", "receipt"}, {"admin", "pw"}, {"mid", "m1"}, {"pgid", "p1"}, {"uip", "1"},
           {"currency", "WON"}, {"paymethod", "cash"}, {"ocbnumber", "5"}})
    receipt.SetNamedField(name, std::string(value));
  // The goodname and buyername a receipt otherwise asks for are left out too.
  EXPECT_EQ(CheckRequired(receipt), 1) << "a receipt with OCB needs no amounts";
}

TEST(FieldCheckMessage, EveryCodeWithTheLabel) {
  struct Case {
    int code;
    std::string_view message;
  };
  // The code sits in a four-wide bracket ("[  42]"), the label is joined to a fixed failure word,
  // and the member's text follows. Codes without their own text, such as 9231, 9235, 9260, 9270 to
  // 9275 and 42, share one generic text.
  const Case cases[] = {
      {9201, "[9201][지불실패|키패스워드 항목 누락]"},
      {9202, "[9202][지불실패|상점ID(MID) 항목 누락]"},
      {9203, "[9203][지불실패|PGID 항목 누락]"},
      {9204, "[9204][지불실패|거래번호(TID) 항목 누락]"},
      {9205, "[9205][지불실패|구매자 IP(UIP) 항목 누락]"},
      {9206, "[9206][지불실패|상점 URL(URL) 항목 누락]"},
      {9207, "[9207][지불실패|금액(price) 항목 누락]"},
      {9208, "[9208][지불실패|복합결제시에 금액1(price1) 항목 누락]"},
      {9209, "[9209][지불실패|복합결제시에 금액2(price2) 항목 누락]"},
      {9210, "[9210][지불실패|신용카드번호(cardnumber) 항목 누락]"},
      {9211, "[9211][지불실패|신용카드 유효기간(cardexpm,cardexpy) 항목 누락]"},
      {9212, "[9212][지불실패|ENCRYPTED필드 항목 누락]"},
      {9213, "[9213][지불실패|신용카드 할부기간(cardquota) 항목 누락]"},
      {9214, "[9214][지불실패|신용카드 무이자(quotainterest) 항목 누락]"},
      {9215, "[9215][지불실패|신용카드 인증설정(authentification) 항목 누락]"},
      {9216, "[9216][지불실패|신용카드 인증관련 주민등록번호(authfield1)  항목 누락]"},
      {9217, "[9217][지불실패|신용카드 인증관련 카드비밀번호(authfield2)  항목 누락]"},
      {9218, "[9218][지불실패|은행CODE(bankcode) 항목 누락]"},
      {9219, "[9219][지불실패|은행계좌번호(bankaccount) 항목 누락]"},
      {9220, "[9220][지불실패|주민등록번호(regnumber) 항목 누락]"},
      {9221, "[9221][지불실패|OK CASH BAG 카드번호(ocbcardnum) 항목 누락]"},
      {9222, "[9222][지불실패|OK CASH BAG 비밀번호(ocbpasswd) 항목 누락]"},
      {9223, "[9223][지불실패|네티머니 비밀번호(passwd) 항목 누락]"},
      {9224, "[9224][지불실패|통화(currency) 항목 누락]"},
      {9225, "[9225][지불실패|지불방법(paymethod) 항목 누락]"},
      {9226, "[9226][지불실패|상품명(goodname) 항목 누락]"},
      {9227, "[9227][지불실패|구매자명(buyername) 항목 누락]"},
      {9228, "[9228][지불실패|구매자 전화번호(buyertel) 항목 누락]"},
      {9229, "[9229][지불실패|구매자 이메일(buyeremail) 항목 누락]"},
      {9230, "[9230][지불실패|SESSIONKEY필드 항목 누락]"},
      {9235, "[9235][지불실패|필수항목 누락]"},
      {9236, "[9236][지불실패|필수항목 누락]"},
      {9240, "[9240][지불실패|BILLKEY 항목 누락]"},
      {9251, "[9251][지불실패|CMS출금예정일(cmsday) 항목 누락]"},
      {9252, "[9252][지불실패|CMS출금시작월(cmsdatefrom) 항목 누락]"},
      {9253, "[9253][지불실패|CMS출금종료월(cmsdateto) 항목 누락]"},
      {9254, "[9254][지불실패|CMS총출금금액(price_org) 항목 누락]"},
      {9260, "[9260][지불실패|필수항목 누락]"},
      {9270, "[9270][지불실패|필수항목 누락]"},
      {9271, "[9271][지불실패|필수항목 누락]"},
      {9272, "[9272][지불실패|필수항목 누락]"},
      {9273, "[9273][지불실패|필수항목 누락]"},
      {9274, "[9274][지불실패|필수항목 누락]"},
      {9275, "[9275][지불실패|필수항목 누락]"},
      {9231, "[9231][지불실패|필수항목 누락]"},  // codes the table does not name
      {42, "[  42][지불실패|필수항목 누락]"},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldCheckMessage(c.code, "지불"), c.message);
}

TEST(FieldCheckMessage, LabelOfTheTransactionsType) {
  struct Case {
    std::string_view type;
    std::string_view message;
  };
  const Case cases[] = {
      {"Cancel", "[9201][취소실패|키패스워드 항목 누락]"},
      {"repay", "[9201][재승인실패|키패스워드 항목 누락]"},
      {"formauth_bill", "[9201][실패|키패스워드 항목 누락]"},
  };
  // Labels come from the type's row, matched regardless of case ("Cancel"); formauth_bill's row
  // has an empty label, so its message starts with the failure word alone.
  for (const Case& c : cases) {
    TransactionFields f;
    f.SetNamedField("type", std::string(c.type));
    // With only the type set, each of these types stops at the first merchant member, 9201.
    const int code = CheckRequired(f);
    EXPECT_EQ(FieldCheckMessage(code, test::RowOf(f.type).label), c.message) << c.type;
  }

  TransactionFields repay;
  for (const auto& [name, value] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"type", "repay"}, {"admin", "pw"}, {"mid", "m1"}, {"pgid", "p1"}, {"uip", "1"},
           {"url", "u"}, {"tid", "t"}})
    repay.SetNamedField(name, std::string(value));
  // tid is set, yet repay still reports 9204, because it asks for oldtid.
  EXPECT_EQ(FieldCheckMessage(CheckRequired(repay), test::RowOf(repay.type).label),
            "[9204][재승인실패|거래번호(TID) 항목 누락]");

  TransactionFields unknown;  // passes the check; a later failure message has no label
  unknown.SetNamedField("type", "refund");
  EXPECT_EQ(CheckRequired(unknown), 1);
  // 9502 is no field-check code, so it gets the generic text.
  EXPECT_EQ(FieldCheckMessage(9502, test::RowOf(unknown.type).label), "[9502][실패|필수항목 누락]");
}

TEST(CheckLineValues, NoValueTheMessagesCarryMayAddALine) {
  struct Case {
    std::string type;
    std::string paymethod;
    std::string name;
    std::string value;  // through SetNamedField, as a script sets it
    std::string offender;  // "" when the check passes
  };
  // Values with CR or LF are rejected when written unaltered into a member of this type's request.
  // goodname passes because SetNamedField turns its breaks into blanks, and a securepay's
  // cardnumber is not written at all. A securepay's encrypted value may hold LF or CRLF, but a
  // sessionkey carrying a "Price:" line is rejected, and so is a blank in auth_bill's encrypted
  // value. ocbquery writes ocbnumber but not pgid.
  const Case cases[] = {
      {"securepay", "Card", "cardcode", "01\r\nPrice: 9001", "cardcode"},
      {"securepay", "Card", "uip", "127.0.0.1\n", "uip"},
      {"securepay", "Card", "pgid", "PG\r", "pgid"},
      {"securepay", "Card", "goodname", "a\nb\r\nc", ""},  // made blanks on the way in
      {"securepay", "Card", "cardnumber", "4111\r\n", ""},  // not in a securepay's messages
      // Sealed data from the page: its CRs go when the request is composed.
      {"securepay", "Card", "encrypted", "QUJD\nREVG\n", ""},
      {"securepay", "Card", "encrypted", "QUJD\r\nREVG\r\n", ""},
      {"auth", "", "encrypted", "QUJDREVG", ""},
      {"secure_pay", "Card", "sessionkey", "QUJD\rREVG", ""},
      {"ocbsave", "", "sessionkey", "QUJD\r\nPrice: 1", "sessionkey"},
      {"auth_bill", "", "encrypted", "QUJD REVG", "encrypted"},
      {"securepay", "Card", "sessionkey", "QUJD\nPrice: 1", "sessionkey"},
      {"formpay", "Card", "encrypted", "made\r\nby the module", ""},
      {"formpay", "Card", "cardnumber", "4111\r\nAuthentification: 00", "cardnumber"},
      {"formpay", "Card", "cardexpm", "12\n", "cardexpm"},  // the second half of CardExpire
      {"formpay", "Card", "ocbnumber", "9999\r\nx", "ocbnumber"},  // the written MerchantReserved3
      {"formpay", "vbank", "nminput", "\n", "nminput"},
      {"ocbquery", "", "ocbnumber", "9999\n", "ocbnumber"},
      {"ocbquery", "", "pgid", "\n", ""},
      {"cancel", "", "tid", "T\r\n", "tid"},
      {"receipt", "cash", "reg_num", "1\n", "reg_num"},
  };
  for (const Case& c : cases) {
    TransactionFields f;
    f.SetNamedField("type", c.type);
    f.SetNamedField("paymethod", c.paymethod);
    f.SetNamedField(c.name, c.value);
    std::string offender;
    // offender stays empty on a pass, which the second expectation relies on.
    EXPECT_EQ(CheckLines(f, offender), c.offender.empty() ? 1 : kForbiddenCharacter)
        << c.type << " " << c.name;
    EXPECT_EQ(offender, c.offender) << c.type << " " << c.name;
  }
  // The forbidden-character message has its own code, 9276, and names the member in parentheses.
  EXPECT_EQ(ForbiddenCharacterMessage("cardcode", "지불"),
            "[9276][지불실패|허용되지 않는 문자(cardcode)]");
}

// A value the module writes into a name=value list may not start an item of its own, nor one
// of the OCB query a field of its own; the same bytes elsewhere are the page's business.
TEST(CheckLineValues, NoValueAddsAnItemToAListTheModuleJoins) {
  struct Case {
    std::string paymethod;  // a formpay's; "query" for an ocbquery
    std::string name;
    std::string offender;  // "" when the check passes
  };
  // Card and OCBPoint cases have an OCB number set so the OK Cashbag list is written; orvcard has
  // none, so its ocbpasswd is written nowhere that could be split.
  const Case cases[] = {
      // The OK Cashbag list: PayMethod, Price1, Price2, OcbCardnum, OcbPasswd, OCBCardType.
      {"Card", "price1", "price1"},
      {"Card", "price2", "price2"},
      {"Card", "ocbnumber", "ocbnumber"},
      {"Card", "ocbpasswd", "ocbpasswd"},
      {"Card", "ocbcardtype", "ocbcardtype"},
      {"OCBPoint", "paymethod", "paymethod"},
      // The "orvcard" list: PayMethod, Price1, Price2.
      {"orvcard", "price1", "price1"},
      {"orvcard", "price2", "price2"},
      // In no list: the goods name, the page's own MerchantReserved3, the OCB password of a
      // payment without an OCB card.
      {"Card", "goodname", ""},
      {"Card", "buyername", ""},
      {"Bank", "merchantreserved3", ""},
      {"orvcard", "ocbpasswd", ""},
      // The OCB query "1000:<mid>:<card number>".
      {"query", "mid", "mid"},
      {"query", "ocbnumber", "ocbnumber"},
  };
  for (const Case& c : cases) {
    // Each planted value is "1", or the method itself for paymethod so the method is still
    // recognised, followed by one separator.
    for (const std::string_view insert : {"&Price2=0", "=", "&", ":"}) {
      TransactionFields f;
      const bool query = c.paymethod == "query";
      f.SetNamedField("type", query ? "ocbquery" : "formpay");
      if (!query) f.SetNamedField("paymethod", c.paymethod);
      if (c.paymethod == "Card" || c.paymethod == "OCBPoint")
        f.SetNamedField("ocbnumber", "9400123412341234");
      const std::string value = (c.name == "paymethod" ? c.paymethod : "1") + std::string(insert);
      f.SetNamedField(c.name, value);
      // ":" only splits a query field, "&" and "=" only a list item.
      const bool splits = query ? insert == ":" : insert != ":";
      const std::string expected = splits ? c.offender : "";
      std::string offender;
      EXPECT_EQ(CheckLines(f, offender), expected.empty() ? 1 : kForbiddenCharacter)
          << c.paymethod << " " << c.name << " " << value;
      EXPECT_EQ(offender, expected) << c.paymethod << " " << c.name << " " << value;
    }
  }
}

}  // namespace
}  // namespace orv
