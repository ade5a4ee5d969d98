/*
 * Builds the requests sent to the gateway in three forms: header-form messages of "Name: value"
 * lines ended by CR LF, the colon-joined OK Cashbag point query, and the escrow message of length,
 * code and sealed text. It also builds the plain block of lines a sealed request carries, the Ack
 * and network cancel messages, and the list of members each request writes together with where it
 * places them. A RequestKind chosen by the caller gives the head, lines and closing of a
 * header-form request, and a PayMethodRequest gives the plain block and the MerchantReserved3
 * rules. The same Line tables drive both AppendLines, which writes, and AddLineFields, which
 * lists, so the two stay in step. MakeRequestMessage may change fields through Prepare before it
 * writes, and RequestFields never does.
 */
#include "request.h"

#include <array>
#include <span>
#include <vector>

#include "format.h"
#include "text.h"

namespace orv {

namespace {

using F = TransactionFields;
using Member = std::string F::*;

// One line of a header-form message or plain block: "name: value" CR LF, the value being a
// field, two fields written one after the other, or a fixed text.
struct Line {
  // Written before ": " exactly as given; it is never changed to another case or escaped.
  std::string_view name;
  // Null means the line writes `fixed` instead of a member.
  Member field = nullptr;
  // Appended right after the first value with no separator, so fields "AB" and "CD" give the value
  // "ABCD".
  Member nextField = nullptr;
  // Read only when `field` is null.
  std::string_view fixed = {};
};

constexpr Line Field(std::string_view name, Member field) { return {name, field}; }
constexpr Line Joined(std::string_view name, Member first, Member second) {
  return {name, first, second};
}
constexpr Line Fixed(std::string_view name, std::string_view value) {
  return {name, nullptr, nullptr, value};
}

// The value is copied byte for byte; nothing in it is escaped or checked.
void AppendLine(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

// The members of `lines`, each on a line.
void AddLineFields(std::vector<WrittenField>& out, std::span<const Line> lines) {
  // A Joined line adds two entries, in the order they are written, and a Fixed line adds none,
  // since neither of its member pointers is set.
  for (const Line& line : lines) {
    if (line.field) out.push_back({line.field, Placement::Line});
    if (line.nextField) out.push_back({line.nextField, Placement::Line});
  }
}

// Lines come out in table order, which is the order the gateway receives them in.
void AppendLines(std::string& out, std::span<const Line> lines, const F& fields) {
  for (const Line& line : lines) {
    out += line.name;
    out += ": ";
    // A fixed line whose text is empty still writes "name: " and CR LF.
    out += line.field ? std::string_view(fields.*line.field) : line.fixed;
    if (line.nextField) out += fields.*line.nextField;
    out += "\r\n";
  }
}

// ---- Header form ----------------------------------------------------------------------

enum class Sealing { None, Sealed };

// What follows a request's lines: nothing, or formpay's tail, written and listed from the one
// choice of FormpayTailOf.
enum class Closing { None, FormpayTail };

// Kinds with a sealed block also name the gateway key and the merchant's gateway identifier.
constexpr std::array kSealedHeadLines = {
    Fixed("RsaKeyNum", "1"),
    Field("MPGID", &F::pgid),
};

// Unsealed kinds get an empty span, so neither RsaKeyNum nor MPGID is written or listed for them.
std::span<const Line> SealedHeadLines(Sealing sealing) {
  if (sealing == Sealing::Sealed) return kSealedHeadLines;
  return {};
}

// The head every header-form message starts with; a sealed one goes on with SealedHeadLines.
void AppendHead(std::string& out, std::string_view telmarCash, Sealing sealing) {
  // The head's four lines always come in this order, and the sealed head lines, when there are
  // any, follow them.
  AppendLine(out, "TelmarCash", telmarCash);
  AppendLine(out, "Version", "4.1");
  // The algorithm name follows the kind's sealing, so a sealed kind and an unsealed kind never
  // share a head.
  AppendLine(out, "EncryptionAlgorithm", sealing == Sealing::Sealed ? "SEED_CBC" : "NO_ENCRYPTION");
  AppendLine(out, "SignAlgorithm", "SIGN_SHA");
}

// A cancel is unsealed and has no plain block of its own.
constexpr std::array kCancelLines = {
    Field("MID", &F::mid),
    Field("Msg", &F::msg),
    Field("TID", &F::tid),
    Field("UIP", &F::uip),
    Field("MerchantReserved", &F::merchantreserved),
};

// Shared by the confirm and the capture requests, which differ only in their TelmarCash text.
constexpr std::array kConfirmLines = {
    Field("MID", &F::mid),
    Field("TID", &F::tid),
    Field("MerchantReserved", &F::merchantreserved),
};

// The UID line writes uid, which UidIsMid has already set to mid by the time the lines are
// written.
constexpr std::array kRepayLines = {
    Field("MID", &F::mid),
    Field("TID", &F::tid),
    Field("UID", &F::uid),
    Field("UIP", &F::uip),
    Field("URL", &F::url),
    Field("GoodName", &F::goodname),
    Field("Price", &F::price),
    Field("Currency", &F::currency),
    Field("BuyerName", &F::buyername),
    Field("BuyerTel", &F::buyertel),
    Field("BuyerEmail", &F::buyeremail),
    Field("SessionKey", &F::sessionkey),
    Field("Encrypted", &F::encrypted),
    Field("MerchantReserved1", &F::merchantreserved1),
    Field("MerchantReserved2", &F::merchantreserved2),
    Field("MerchantReserved3", &F::merchantreserved3),
};

// Unlike repay, this kind writes a PayMethod line; the billing key and card password go in its
// plain block.
constexpr std::array kRealBillLines = {
    Field("MID", &F::mid),
    Field("TID", &F::tid),
    Field("UID", &F::uid),
    Field("UIP", &F::uip),
    Field("URL", &F::url),
    Field("PayMethod", &F::paymethod),
    Field("GoodName", &F::goodname),
    Field("Price", &F::price),
    Field("Currency", &F::currency),
    Field("BuyerName", &F::buyername),
    Field("BuyerTel", &F::buyertel),
    Field("BuyerEmail", &F::buyeremail),
    Field("SessionKey", &F::sessionkey),
    Field("Encrypted", &F::encrypted),
    Field("MerchantReserved1", &F::merchantreserved1),
    Field("MerchantReserved2", &F::merchantreserved2),
    Field("MerchantReserved3", &F::merchantreserved3),
};

// The UID line reads mid directly, so changing uid has no effect on what this kind sends.
constexpr std::array kReceiptLines = {
    Fixed("Ack", "1"),
    Field("MID", &F::mid),
    Field("TID", &F::tid),
    Field("UID", &F::mid),
    Field("UIP", &F::uip),
    Field("URL", &F::url),
    Field("GoodName", &F::goodname),
    Field("Price", &F::price),
    Field("Currency", &F::currency),
    Field("BuyerName", &F::buyername),
    Field("BuyerTel", &F::buyertel),
    Field("BuyerEmail", &F::buyeremail),
    Field("PayMethod", &F::paymethod),
    Field("Language", &F::language),
    Field("SessionKey", &F::sessionkey),
    Field("Encrypted", &F::encrypted),
    Field("MerchantReserved1", &F::merchantreserved1),
    Field("MerchantReserved2", &F::merchantreserved2),
    Field("CR_Price", &F::cr_price),
    Field("Sup_Price", &F::sup_price),
    Field("Tax", &F::tax),
    Field("Srvc_Price", &F::srvc_price),
    Field("reg_num", &F::reg_num),
    Field("UseOpt", &F::useopt),
    Field("CompanyNumber", &F::companynumber),
};

// Followed by the formpay tail.
constexpr std::array kFormpayLines = {
    Fixed("Ack", "1"),
    Field("MID", &F::mid),
    Field("TID", &F::tid),
    Field("UID", &F::mid),
    Field("UIP", &F::uip),
    Field("URL", &F::url),
    Field("GoodName", &F::goodname),
    Field("Price", &F::price),
    Field("Currency", &F::currency),
    Field("BuyerName", &F::buyername),
    Field("BuyerTel", &F::buyertel),
    Field("BuyerEmail", &F::buyeremail),
    Field("RecvName", &F::recvname),
    Field("RecvTel", &F::recvtel),
    Field("RecvMsg", &F::recvmsg),
    Field("RecvAddr", &F::recvaddr),
    Field("RecvPostNum", &F::recvpostnum),
    Field("PayMethod", &F::paymethod),
    Field("Language", &F::language),
    Field("SessionKey", &F::sessionkey),
    Field("Encrypted", &F::encrypted),
    Field("MerchantReserved1", &F::merchantreserved1),
    Field("MerchantReserved2", &F::merchantreserved2),
};

// UID comes from uid, which ForwardSealedData fills with DEFAULTUSR when it is empty.
constexpr std::array kSecurepayLines = {
    Fixed("Ack", "1"),
    Field("MID", &F::mid),
    Field("TID", &F::tid),
    Field("UID", &F::uid),
    Field("UIP", &F::uip),
    Field("URL", &F::url),
    Field("CardCode", &F::cardcode),
    Field("GoodName", &F::goodname),
    Field("Price", &F::price),
    Field("Currency", &F::currency),
    Field("BuyerName", &F::buyername),
    Field("BuyerTel", &F::buyertel),
    Field("BuyerEmail", &F::buyeremail),
    Field("ParentEmail", &F::parentemail),
    Field("RecvName", &F::recvname),
    Field("RecvTel", &F::recvtel),
    Field("RecvMsg", &F::recvmsg),
    Field("RecvAddr", &F::recvaddr),
    Field("RecvPostNum", &F::recvpostnum),
    Field("PayMethod", &F::paymethod),
    Field("Language", &F::language),
    Field("SessionKey", &F::sessionkey),
    Field("Encrypted", &F::encrypted),
    Field("MerchantReserved1", &F::merchantreserved1),
    Field("MerchantReserved2", &F::merchantreserved2),
    Field("MerchantReserved3", &F::merchantreserved3),
};

// Price, Currency and PayMethod are fixed texts here, so whatever the script sets in those fields
// is ignored; UID reads mid.
constexpr std::array kFormauthLines = {
    Field("MID", &F::mid),
    Field("TID", &F::tid),
    Field("UID", &F::mid),
    Field("UIP", &F::uip),
    Field("GoodName", &F::goodname),
    Fixed("Price", "1000"),
    Fixed("Currency", "WON"),
    Field("BuyerName", &F::buyername),
    Fixed("PayMethod", "Auth"),
    Field("Language", &F::language),
    Field("SessionKey", &F::sessionkey),
    Field("Encrypted", &F::encrypted),
    Field("MerchantReserved1", &F::merchantreserved1),
    Field("MerchantReserved2", &F::merchantreserved2),
    Field("MerchantReserved3", &F::merchantreserved3),
};

// URL comes before UIP in this kind only.
constexpr std::array kAuthLines = {
    Field("MID", &F::mid),
    Field("TID", &F::tid),
    Field("UID", &F::uid),
    Field("URL", &F::url),
    Field("UIP", &F::uip),
    Field("CardCode", &F::cardcode),
    Field("GoodName", &F::goodname),
    Fixed("Price", "1000"),
    Fixed("Currency", "WON"),
    Field("BuyerName", &F::buyername),
    Fixed("PayMethod", "Auth"),
    Field("Language", &F::language),
    Field("SessionKey", &F::sessionkey),
    Field("Encrypted", &F::encrypted),
    Field("MerchantReserved1", &F::merchantreserved1),
    Field("MerchantReserved2", &F::merchantreserved2),
    Field("MerchantReserved3", &F::merchantreserved3),
};

// The network cancel carries the transaction's MID and TID (MakeNetCancelMessage), the Ack its
// TID after "Ack:" (MakeAckMessage).
constexpr std::array kNetCancelFields = {&F::mid, &F::tid};
// MakeAckMessage writes only this member, so RequestFields lists tid again even when a kind's
// lines already list it.
constexpr Member kAckField = &F::tid;

// ---- OCB point query ------------------------------------------------------------------

// A field of the query "1000:<mid>:<card number>": a member's value or a fixed text.
struct QueryField {
  // Null means `fixed` is written instead.
  Member field;
  std::string_view fixed = {};
};

// With mid "M1" and ocbnumber "C9", the query is "1000:M1:C9".
constexpr QueryField kOcbQueryFields[] = {{nullptr, "1000"}, {&F::mid}, {&F::ocbnumber}};

// Values are joined as they stand, so a colon inside mid or the card number adds a field of its
// own.
std::string MakeOcbQuery(const F& fields) {
  std::string query;
  for (const QueryField& field : kOcbQueryFields) {
    // The colon goes before every field except the first, which is found by comparing its address
    // with the array's start.
    if (&field != kOcbQueryFields) query += ':';
    query += field.field ? std::string_view(fields.*field.field) : field.fixed;
  }
  return query;
}

// ---- Formpay tail ---------------------------------------------------------------------

// The recurring-transfer schedule, then the cmstype line, which alone closes a schedule-less
// transfer.
constexpr std::array kCmsLines = {
    Field("cmsday", &F::cmsday),
    Field("cmsdatefrom", &F::cmsdatefrom),
    Field("cmsdateto", &F::cmsdateto),
    Field("price_org", &F::price_org),
    Field("cmstype", &F::cmstype),
};

// "Zero" is the text "0" exactly; "Positive" a text whose leading integer is above 0.
enum class Amount { Zero, Positive };

// Zero is an exact text comparison, so "00" or " 0" does not count as Zero, while Positive reads
// the text as a number.
bool IsAmount(Amount amount, std::string_view price) {
  return amount == Amount::Zero ? price == "0" : AsciiToInt(price) > 0;
}

// A rule matches only when the pay method and both price tests hold.
struct PayOptionRule {
  // Compared exactly, so "card" does not match "Card".
  std::string_view paymethod;  // exact
  Amount price1;
  Amount price2;
  std::string_view payOption;
};

// An item "name=value" of a MerchantReserved3 list the module joins; the item without a
// member carries the pay option.
struct ListItem {
  // Written before "=" in the joined list.
  std::string_view name;
  // Null marks the item whose value PayOption computes.
  Member member;
};

// Used whenever ocbnumber is set, whatever the pay method's reserved3 choice.
constexpr ListItem kOcbList[] = {
    {"PayMethod", &F::paymethod}, {"PayOption", nullptr},         {"Price1", &F::price1},
    {"Price2", &F::price2},       {"OcbCardnum", &F::ocbnumber}, {"OcbPasswd", &F::ocbpasswd},
    {"OCBCardType", &F::ocbcardtype},
};

// Used when no OK Cashbag card is set and the pay method asks for the pay-method list.
constexpr ListItem kPayMethodList[] = {
    {"PayMethod", &F::paymethod}, {"Price1", &F::price1}, {"Price2", &F::price2}};

// A formpay's MerchantReserved3 when no OK Cashbag card is set.
enum class Reserved3 { Merchants, PayMethodList };

}  // namespace

// The pay method's part of a request; its block stands in for kinds that have none of their own.
struct PayMethodRequest {
  std::span<const Line> plainBlock;
  // Merchants sends the merchant's own MerchantReserved3 unchanged.
  Reserved3 reserved3 = Reserved3::Merchants;
  // For an OK Cashbag list: the first matching rule decides, no match gives the empty option.
  std::span<const PayOptionRule> payOptions = {};
};

namespace {

// The first matching rule wins, so the order of rules in a table matters when two of them could
// both match.
std::string_view PayOption(const F& fields, const PayMethodRequest& payMethod) {
  for (const PayOptionRule& rule : payMethod.payOptions)
    if (fields.paymethod == rule.paymethod && IsAmount(rule.price1, fields.price1) &&
        IsAmount(rule.price2, fields.price2))
      return rule.payOption;
  // With no match, the list carries "PayOption=" with an empty value.
  return {};
}

// What closes a formpay request, chosen once for writing it and for listing what it carries.
struct FormpayTail {
  // Empty when cmstype is empty, so no CMS lines are written.
  std::span<const Line> cmsLines;
  std::span<const ListItem> reserved3List;  // empty: the merchant's own MerchantReserved3
};

// Both the writer and the lister call this with the same fields, so they agree as long as the
// fields do not change between the two calls.
FormpayTail FormpayTailOf(const F& fields, const PayMethodRequest& payMethod) {
  FormpayTail tail;
  if (!fields.cmstype.empty()) {
    // cmstype "1" selects all five lines (schedule, price_org, cmstype); any other non-empty value
    // selects just the cmstype line.
    const size_t lines = fields.cmstype == "1" ? kCmsLines.size() : 1;
    // last() keeps the table's tail, which is why cmstype has to remain the final entry of
    // kCmsLines.
    tail.cmsLines = std::span<const Line>(kCmsLines).last(lines);
  }
  if (!fields.ocbnumber.empty()) {
    // A card number set for OK Cashbag takes precedence over the pay method's reserved3 choice.
    tail.reserved3List = kOcbList;
  } else if (payMethod.reserved3 == Reserved3::PayMethodList) {
    tail.reserved3List = kPayMethodList;
  }
  return tail;
}

// With paymethod "Card", price1 "100" and price2 "0", the pay-method list gives
// "PayMethod=Card&Price1=100&Price2=0"; a "&" or "=" inside a value is written unchanged.
std::string JoinedList(std::span<const ListItem> items, const F& fields,
                       const PayMethodRequest& payMethod) {
  std::string value;
  for (const ListItem& item : items) {
    // The "&" goes before every item except the first, again found by address.
    if (&item != items.data()) value += '&';
    value.append(item.name).append("=");
    value += item.member ? std::string_view(fields.*item.member) : PayOption(fields, payMethod);
  }
  return value;
}

// The CMS lines come first, and then a MerchantReserved3 line is always written, either the
// merchant's own or the joined list.
void AppendFormpayTail(std::string& out, const F& fields, const PayMethodRequest& payMethod) {
  const FormpayTail tail = FormpayTailOf(fields, payMethod);
  AppendLines(out, tail.cmsLines, fields);
  AppendLine(out, "MerchantReserved3",
             tail.reserved3List.empty() ? fields.merchantreserved3
                                        : JoinedList(tail.reserved3List, fields, payMethod));
}

// A MerchantReserved3 that the merchant sets is a line of the merchant's own: only the lists
// the module joins are lists.
void FormpayTailFields(std::vector<WrittenField>& out, const F& fields,
                       const PayMethodRequest& payMethod) {
  // Recomputed from the same choice as AppendFormpayTail so that the list matches what was
  // written.
  const FormpayTail tail = FormpayTailOf(fields, payMethod);
  AddLineFields(out, tail.cmsLines);
  // The merchant's own MerchantReserved3 is listed as a whole line, not as list items.
  if (tail.reserved3List.empty()) out.push_back({&F::merchantreserved3, Placement::Line});
  // The PayOption item has no member, so it is written but never listed.
  for (const ListItem& item : tail.reserved3List)
    if (item.member) out.push_back({item.member, Placement::ListItem});
}

// ---- Preparation ----------------------------------------------------------------------

// Field changes made before the lines are written; the script sees them in GetResult.
enum class Preparation {
  // Leaves all fields as the script set them.
  None,
  UidIsMid,           // the request names the merchant as its user
  ForwardSealedData,  // data sealed elsewhere: its CRs go; an empty user becomes DEFAULTUSR
};

// Changes the fields in place before any line is written, so the sent message and GetResult both
// see the new values.
void Prepare(Preparation preparation, F& fields) {
  switch (preparation) {
    case Preparation::None:
      break;
    case Preparation::UidIsMid:
      // Any uid the script set is overwritten.
      fields.uid = fields.mid;
      break;
    case Preparation::ForwardSealedData:
      // Carriage returns are removed from the sealed key and text before they are written on their
      // lines.
      StripCarriageReturns(fields.sessionkey);
      StripCarriageReturns(fields.encrypted);
      if (fields.uid.empty()) fields.uid = "DEFAULTUSR";
      break;
  }
}

// ---- Escrow form ----------------------------------------------------------------------

struct EscrowCode {
  // Compared exactly with the transaction's escrowtype.
  std::string_view escrowtype;  // exact
  std::string_view code;
};

// Each code is seven characters long, and MakeEscrowMessage counts that length into its length
// text.
constexpr std::array kEscrowCodes = {
    EscrowCode{"dr", "PG4010C"},
    EscrowCode{"du", "PG4020U"},
    EscrowCode{"rr", "PG4030C"},
    EscrowCode{"ru", "PG4040U"},
};

// The length text counts the seven-character code and the sealed text, LFs included.
std::string MakeEscrowMessage(const F& fields) {
  // The first entry whose type matches exactly is used.
  for (const EscrowCode& entry : kEscrowCodes) {
    if (fields.escrowtype != entry.escrowtype) continue;
    // With 100 bytes of sealed text and a 7-character code, the length text is "0107"; a total of
    // 10000 or more makes it wider than four digits.
    return Format("%04zu", fields.encrypted.size() + entry.code.size()) + std::string(entry.code) +
           fields.encrypted;
  }
  // An unknown escrowtype makes the literal text "error" the whole request.
  return "error";
}

// ---- Plain blocks ---------------------------------------------------------------------

constexpr std::array kRepayBlock = {
    Field("OldTID", &F::oldtid),
    Field("Price", &F::price),
    Field("confirm_price", &F::confirm_price),
    Field("CardQuota", &F::cardquota),
    Field("QuotaInterest", &F::quotainterest),
};

// Authentification is fixed at "00" here, whatever that field holds.
constexpr std::array kRealBillBlock = {
    Field("BillKey", &F::billkey),
    Field("Price", &F::price),
    Field("CardQuota", &F::cardquota),
    Fixed("Authentification", "00"),
    Field("QuotaInterest", &F::quotainterest),
    Field("RegNumber", &F::regnumber),
    Field("CardPass", &F::cardpass),
};

// CardQuota, QuotaInterest and Authentification are fixed, and the expiry joins cardexpy directly
// followed by cardexpm.
constexpr std::array kFormauthBlock = {
    Field("CardNumber", &F::cardnumber),
    Joined("CardExpire", &F::cardexpy, &F::cardexpm),
    Fixed("CardQuota", "00"),
    Fixed("QuotaInterest", "0"),
    Fixed("Authentification", "00"),
    Field("AuthField1", &F::authfield1),
    Field("AuthField2", &F::authfield2),
};

// The "moid" line reads the oid member.
constexpr std::array kCardBlock = {
    Field("CardNumber", &F::cardnumber),
    Joined("CardExpire", &F::cardexpy, &F::cardexpm),
    Field("CardQuota", &F::cardquota),
    Field("CompanyNumber", &F::companynumber),
    Field("QuotaInterest", &F::quotainterest),
    Field("Authentification", &F::authentification),
    Field("AuthField1", &F::authfield1),
    Field("AuthField2", &F::authfield2),
    Field("AuthField3", &F::authfield3),
    Field("moid", &F::oid),
    Field("CAVV", &F::cavv),
    Field("XID", &F::xid),
    Field("ECI", &F::eci),
    Field("MTID", &F::mtid),
    Field("Passwd", &F::passwd),
};

// The CMSSerial line carries regnumber.
constexpr std::array kCmsBlock = {
    Field("BankCode", &F::bankcode),
    Field("BankAccount", &F::bankaccount),
    Field("CMSSerial", &F::regnumber),
    Field("price", &F::price),
    Field("price_org", &F::price_org),
    Field("Authentification", &F::authentification),
    Field("AuthField1", &F::authfield1),
    Field("AuthField2", &F::authfield2),
    Field("AuthField3", &F::authfield3),
    Field("Passwd", &F::passwd),
};

// Shares the authentication and password lines of the card and CMS blocks.
constexpr std::array kVbankBlock = {
    Field("perno", &F::perno),
    Field("void", &F::void_),
    Field("vcdbank", &F::vcdbank),
    Field("dtinput", &F::dtinput),
    Field("nminput", &F::nminput),
    Field("Authentification", &F::authentification),
    Field("AuthField1", &F::authfield1),
    Field("AuthField2", &F::authfield2),
    Field("AuthField3", &F::authfield3),
    Field("Passwd", &F::passwd),
};

// The gateway reads the authentication serial twice, the second time as "mtid".
constexpr std::array kHppBlock = {
    Field("htype", &F::hpptype),
    Field("hnumber", &F::hppnumber),
    Field("hregnumber", &F::hppregnumber),
    Field("authnumber", &F::hppauthnumber),
    Field("hcotype", &F::hppcotype),
    Field("auth_serial", &F::hppauthserial),
    Field("hcorp", &F::hppcorp),
    Field("mtid", &F::hppauthserial),
    Field("phoneid", &F::hppphoneid),
    Fixed("hflgars", "0"),
    Field("hoid", &F::hppoid),
    Field("hsid", &F::hppsid),
};

// PayOption here reads the payoption field rather than being computed by PayOption().
constexpr std::array kOcbPointBlock = {
    Field("PayMethod", &F::paymethod),
    Field("PayOption", &F::payoption),
    Field("CompanyNumber", &F::companynumber),
    Field("Price1", &F::price1),
    Field("Price2", &F::price2),
    Field("OcbCardnum", &F::ocbnumber),
    Field("OcbPasswd", &F::ocbpasswd),
    Field("OCBCardType", &F::ocbcardtype),
};

// Serves the cash receipt pay method; the receipt kind also writes these lines in its header.
constexpr std::array kCashBlock = {
    Field("CR_Price", &F::cr_price),
    Field("Sup_Price", &F::sup_price),
    Field("Tax", &F::tax),
    Field("Srvc_Price", &F::srvc_price),
    Field("reg_num", &F::reg_num),
    Field("UseOpt", &F::useopt),
    Field("CompanyNumber", &F::companynumber),
};

// With price1 and price2 both above 0 the option is OCBpay; with price2 exactly "0" it is OCBplus;
// a price1 of 0 matches neither rule, so the option is empty.
constexpr std::array kCardPayOptions = {
    PayOptionRule{"Card", Amount::Positive, Amount::Positive, "OCBpay"},
    PayOptionRule{"Card", Amount::Positive, Amount::Zero, "OCBplus"},
};

// The first rule gives an empty option on purpose, which is the same result as no rule matching.
constexpr std::array kOcbPointPayOptions = {
    PayOptionRule{"OCBPoint", Amount::Zero, Amount::Positive, ""},
    PayOptionRule{"OCBPoint", Amount::Positive, Amount::Zero, "OCBplus"},
};

}  // namespace

// The pay methods' parts: their blocks serve the types without a block of their own (formpay,
// receipt).
constexpr PayMethodRequest kNoPayMethodRequest = {};
// Only Card and OCBPoint requests compute a PayOption, and only when the OK Cashbag list is used.
constexpr PayMethodRequest kCardRequest = {kCardBlock, Reserved3::Merchants, kCardPayOptions};
// Uses the card block but asks for the pay-method list as MerchantReserved3.
constexpr PayMethodRequest kOrvcardRequest = {kCardBlock, Reserved3::PayMethodList};
// The remaining pay methods differ only in their block.
constexpr PayMethodRequest kCmsRequest = {kCmsBlock};
constexpr PayMethodRequest kVBankRequest = {kVbankBlock};
constexpr PayMethodRequest kHppRequest = {kHppBlock};
constexpr PayMethodRequest kOcbPointRequest = {kOcbPointBlock, Reserved3::Merchants,
                                               kOcbPointPayOptions};
// No pay-option rules, so an OK Cashbag list sent with this method carries an empty PayOption.
constexpr PayMethodRequest kCashRequest = {kCashBlock};

// A header-form request: its head, its lines and, for some types, the plain block it seals.
struct RequestKind {
  // The first head line's value, which names the action to the gateway.
  std::string_view telmarCash;
  // Chooses the encryption name in the head and whether RsaKeyNum and MPGID follow it.
  Sealing sealing;
  // Run by MakeRequestMessage before any line is written.
  Preparation preparation;
  // Written after the head and the sealed head lines.
  std::span<const Line> lines;
  std::span<const Line> plainBlock = {};  // empty: the pay method's block
  // FormpayTail needs a pay method in RequestParts.
  Closing closing = Closing::None;
};

// Cancel, confirm and capture are unsealed and change no fields.
constexpr RequestKind kCancelRequest = {"ReqCancel", Sealing::None, Preparation::None,
                                        kCancelLines};
constexpr RequestKind kConfirmRequest = {"ReqConfirm", Sealing::None, Preparation::None,
                                         kConfirmLines};
constexpr RequestKind kCaptureRequest = {"ReqCapture", Sealing::None, Preparation::None,
                                         kConfirmLines};
// Repay and real billing have blocks of their own, which take precedence over the pay method's
// block.
constexpr RequestKind kRepayRequest = {"RePay", Sealing::Sealed, Preparation::UidIsMid,
                                       kRepayLines, kRepayBlock};
constexpr RequestKind kRealBillRequest = {"ReqRealBill", Sealing::Sealed, Preparation::UidIsMid,
                                          kRealBillLines, kRealBillBlock};
// No block of its own; its sealed data comes in as SessionKey and Encrypted, which
// ForwardSealedData cleans.
constexpr RequestKind kAuthRequest = {"PayIt", Sealing::Sealed, Preparation::ForwardSealedData,
                                      kAuthLines};
// Uses the kFormauthBlock lines with their fixed quota and authentication values.
constexpr RequestKind kFormauthRequest = {"PayIt", Sealing::Sealed, Preparation::None,
                                          kFormauthLines, kFormauthBlock};
constexpr RequestKind kSecurepayRequest = {"PayIt", Sealing::Sealed,
                                           Preparation::ForwardSealedData, kSecurepayLines};
// No block of its own, so the pay method's block, such as the cash block, is sealed.
constexpr RequestKind kReceiptRequest = {"PayIt", Sealing::Sealed, Preparation::UidIsMid,
                                         kReceiptLines};
// The only kind with a closing; its block comes from the pay method.
constexpr RequestKind kFormpayRequest = {"PayIt", Sealing::Sealed, Preparation::UidIsMid,
                                         kFormpayLines, {}, Closing::FormpayTail};

namespace {

// With no kind, or a kind without a block, parts.payMethod is dereferenced, so it must be set.
std::span<const Line> PlainBlockLines(const RequestParts& parts) {
  if (parts.request && !parts.request->plainBlock.empty()) return parts.request->plainBlock;
  return parts.payMethod->plainBlock;
}

}  // namespace

// Overwrites requestMessage in every form; only the header form depends on parts.request.
void MakeRequestMessage(TransactionFields& fields, const RequestParts& parts) {
  switch (parts.form) {
    case MessageForm::OcbQuery:
      fields.requestMessage = MakeOcbQuery(fields);
      return;
    case MessageForm::Escrow:
      fields.requestMessage = MakeEscrowMessage(fields);
      return;
    case MessageForm::Header:
      break;
  }
  // A message left from an earlier run of this transaction must not go out again.
  std::string& message = fields.requestMessage;
  // Cleared first so that a header-form request without a kind leaves an empty message.
  message.clear();
  const RequestKind* kind = parts.request;
  if (!kind) return;
  // Must come before the lines are written, since UidIsMid and ForwardSealedData change fields
  // that those lines read.
  Prepare(kind->preparation, fields);
  AppendHead(message, kind->telmarCash, kind->sealing);
  // Writes nothing for an unsealed kind.
  AppendLines(message, SealedHeadLines(kind->sealing), fields);
  AppendLines(message, kind->lines, fields);
  // Dereferences parts.payMethod, so a formpay kind needs one set.
  if (kind->closing == Closing::FormpayTail) AppendFormpayTail(message, fields, *parts.payMethod);
}

// Only the block's lines, with no head; this function does not seal it.
std::string MakePlainBlock(const TransactionFields& fields, const RequestParts& parts) {
  std::string block;
  AppendLines(block, PlainBlockLines(parts), fields);
  return block;
}

// Entries can repeat: tid is listed at least twice, and a member that two lines read is listed
// once per line.
std::vector<WrittenField> RequestFields(const TransactionFields& fields, const RequestParts& parts,
                                        bool withPlainBlock) {
  // The Ack and the network cancel carry these whatever the type.
  std::vector<WrittenField> written;
  // mid and tid come first, followed by tid again for the Ack.
  for (const Member member : kNetCancelFields) written.push_back({member, Placement::Line});
  written.push_back({kAckField, Placement::Line});
  const RequestKind* kind = parts.request;
  // The point query lists mid and the card number as Field placements; the fixed "1000" has no
  // member.
  if (parts.form == MessageForm::OcbQuery) {
    for (const QueryField& field : kOcbQueryFields)
      if (field.field) written.push_back({field.field, Placement::Field});
  } else if (kind) {
    // Any other form lists the kind's head and lines when a kind is set; Prepare is not run, so
    // the list does not depend on it.
    AddLineFields(written, SealedHeadLines(kind->sealing));
    AddLineFields(written, kind->lines);
    // Chooses the tail from the current fields, just as AppendFormpayTail does.
    if (kind->closing == Closing::FormpayTail) FormpayTailFields(written, fields, *parts.payMethod);
  }
  // Uses the same block choice as MakePlainBlock, so it also needs parts.payMethod when the kind
  // has no block.
  if (withPlainBlock) AddLineFields(written, PlainBlockLines(parts));
  return written;
}

// No line break is added after the TID.
std::string MakeAckMessage(std::string_view tid) { return "Ack:" + std::string(tid); }

// An unsealed request whose Tail line is signed over everything written before it.
std::string MakeNetCancelMessage(std::string_view mid, std::string_view tid,
                                 const TextSigner& sign) {
  std::string message;
  AppendHead(message, "TXNetCancel", Sealing::None);
  AppendLine(message, "MID", mid);
  AppendLine(message, "TID", tid);
  AppendLine(message, "Msg", "Net Cancel");
  std::string signature;
  // An empty signer, or a signer that returns anything other than 1, leaves the text "TAIL" as the
  // signature.
  if (!sign || sign(message, signature) != 1) signature = "TAIL";
  AppendLine(message, "Tail", signature);
  return message;
}

}  // namespace orv
