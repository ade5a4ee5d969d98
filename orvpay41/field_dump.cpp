/*
 * Writes one debug line per listed request field, with every value passed through redaction first.
 * A FieldDump holds up to four sections, and each section is a table of label/member rows.
 * DumpFields walks the sections and their rows in order. It skips a row only when the row is
 * optional and its member is empty. For each row written, it hands the value to RedactedValue,
 * keyed by the label without its colon, and writes the label followed by the result.
 */
#include "field_dump.h"

#include <array>
#include <span>

#include "day_log.h"
#include "redaction.h"

namespace orv {

namespace {

using F = TransactionFields;
using Member = std::string F::*;

// The label serves twice: it is written as the line's prefix and, once trimmed of its final byte,
// it is the name RedactedValue is keyed by.
struct DumpLine {
  std::string_view label;
  Member member;
  bool always;  // false: only when the member is not empty
};

// Always rows are written even when the member is empty, so the line shows the label followed by
// whatever RedactedValue makes of an empty value.
constexpr DumpLine Always(std::string_view label, Member member) { return {label, member, true}; }
constexpr DumpLine IfSet(std::string_view label, Member member) { return {label, member, false}; }

// In kEscrowDump these two lines come before MID and TYPE, because that dump lists this section
// first.
constexpr DumpLine kEscrowLines[] = {
    Always("ESCROW TYPE:", &F::escrowtype),
    Always("ESCROW MSG:", &F::escrowmsg),
};
constexpr DumpLine kEveryTypeLines[] = {
    Always("MID:", &F::mid),
    Always("TYPE:", &F::type),
};
// KEYPW: carries the admin member, so it reaches RedactedValue under the name "KEYPW".
constexpr DumpLine kGatewayLines[] = {
    Always("PGID:", &F::pgid),
    Always("KEYPW:", &F::admin),
    Always("SUBPGIP:", &F::spgip),
    Always("APPPATH:", &F::moduleDirectory),
};
// Only kOcbQueryDump uses this table, and that dump has no gateway section: it writes MID and
// TYPE, then OCBNUMBER, then the kOtherLines rows.
constexpr DumpLine kOcbQueryLines[] = {
    Always("OCBNUMBER:", &F::ocbnumber),
};
// Every payment: securepay, secure_pay, formpay, ocbsave
constexpr DumpLine kPaymentLines[] = {
    IfSet("UID:", &F::uid),
    Always("URL:", &F::url),
    Always("UIP:", &F::uip),
    Always("PRICE:", &F::price),
    Always("GOODNAME:", &F::goodname),
    Always("CURRENCY:", &F::currency),
    Always("BUYERNAME:", &F::buyername),
    Always("BUYERTEL:", &F::buyertel),
    Always("BUYEREMAIL:", &F::buyeremail),
    Always("PAYMETHOD:", &F::paymethod),
    Always("HppType:", &F::hpptype),
    IfSet("RECVNAME:", &F::recvname),
    IfSet("RECVTEL:", &F::recvtel),
    IfSet("RECVADDR:", &F::recvaddr),
    IfSet("RECVPOSTNUM:", &F::recvpostnum),
    IfSet("RECVMSG:", &F::recvmsg),
    IfSet("CARDCODE:", &F::cardcode),
    IfSet("LANGUAGE:", &F::language),
    IfSet("HppType:", &F::hpptype),
    IfSet("BILLINGPERIOD:", &F::billingperiod),
    IfSet("MERCHANTRESERVED1:", &F::merchantreserved1),
    IfSet("MERCHANTRESERVED2:", &F::merchantreserved2),
    IfSet("MERCHANTRESERVED3:", &F::merchantreserved3),
    IfSet("PARENTEMAIL:", &F::parentemail),
};
// The data sealed elsewhere: securepay, secure_pay, ocbsave
constexpr DumpLine kSealedLines[] = {
    Always("ENCRYPTED:", &F::encrypted),
    Always("SESSIONKEY:", &F::sessionkey),
};
// Every row here is IfSet, so a formpay dump shows only the pay-method fields the script actually
// filled.
constexpr DumpLine kFormpayLines[] = {
    IfSet("PRICE1:", &F::price1),
    IfSet("PRICE2:", &F::price2),
    IfSet("CARDNUMBER:", &F::cardnumber),
    IfSet("CARDEXPY:", &F::cardexpy),
    IfSet("CARDEXPM:", &F::cardexpm),
    IfSet("CARDQUOTA:", &F::cardquota),
    IfSet("QUOTAINTEREST:", &F::quotainterest),
    IfSet("AUTHENTIFICATION:", &F::authentification),
    IfSet("AUTHFIELD1:", &F::authfield1),
    IfSet("AUTHFIELD2:", &F::authfield2),
    IfSet("AUTHFIELD3:", &F::authfield3),
    IfSet("BANKCODE:", &F::bankcode),
    IfSet("BANKACCOUNT:", &F::bankaccount),
    IfSet("REGNUMBER:", &F::regnumber),
    IfSet("CMSDAY:", &F::cmsday),
    IfSet("CMSDATEFROM:", &F::cmsdatefrom),
    IfSet("CMSDATETO:", &F::cmsdateto),
    IfSet("CMSTYPE:", &F::cmstype),
    IfSet("PRICEORG:", &F::price_org),
    IfSet("OCBNUMBER:", &F::ocbnumber),
    IfSet("OCBPASSWD:", &F::ocbpasswd),
    IfSet("OCBCARDTYPE:", &F::ocbcardtype),
    IfSet("PASSWD:", &F::passwd),
    IfSet("CAVV:", &F::cavv),
    IfSet("XID:", &F::xid),
    IfSet("ECI:", &F::eci),
    IfSet("MTID:", &F::mtid),
    IfSet("OID:", &F::oid),
    IfSet("PHONEID:", &F::hppphoneid),
    IfSet("HPPSID:", &F::hppsid),
};
// UID and the amount, goods and buyer fields are IfSet, while URL, UIP and OLDTID are written on
// every repay dump.
constexpr DumpLine kRepayLines[] = {
    IfSet("UID:", &F::uid),
    Always("URL:", &F::url),
    Always("UIP:", &F::uip),
    Always("OLDTID:", &F::oldtid),
    IfSet("CARDQUOTA:", &F::cardquota),
    IfSet("QUOTAINTEREST:", &F::quotainterest),
    IfSet("PRICE:", &F::price),
    IfSet("GOODNAME:", &F::goodname),
    IfSet("CURRENCY:", &F::currency),
    IfSet("BUYERNAME:", &F::buyername),
    IfSet("BUYERTEL:", &F::buyertel),
    IfSet("BUYEREMAIL:", &F::buyeremail),
    IfSet("OLDTID:", &F::tidOrg),
    IfSet("PR_REMAINS:", &F::prRemains),
    IfSet("FLG_PARTCANCEL:", &F::flgPartcancel),
    IfSet("CNT_PARTCANCEL:", &F::cntPartcancel),
    IfSet("MERCHANTRESERVED1:", &F::merchantreserved1),
    IfSet("MERCHANTRESERVED2:", &F::merchantreserved2),
    IfSet("MERCHANTRESERVED3:", &F::merchantreserved3),
};
constexpr DumpLine kReqRealBillLines[] = {
    IfSet("UID:", &F::uid),
    Always("URL:", &F::url),
    Always("UIP:", &F::uip),
    Always("BILLKEY:", &F::billkey),
    Always("AUTHENTIFICATION:", &F::authentification),
    IfSet("CARDQUOTA:", &F::cardquota),
    IfSet("QUOTAINTEREST:", &F::quotainterest),
    IfSet("PRICE:", &F::price),
    IfSet("GOODNAME:", &F::goodname),
    IfSet("CURRENCY:", &F::currency),
    IfSet("BUYERNAME:", &F::buyername),
    IfSet("BUYERTEL:", &F::buyertel),
    IfSet("BUYEREMAIL:", &F::buyeremail),
    IfSet("MERCHANTRESERVED1:", &F::merchantreserved1),
    IfSet("MERCHANTRESERVED2:", &F::merchantreserved2),
    IfSet("MERCHANTRESERVED3:", &F::merchantreserved3),
};
constexpr DumpLine kReceiptLines[] = {
    IfSet("UID:", &F::uid),
    IfSet("GOODNAME:", &F::goodname),
    IfSet("CURRENCY:", &F::currency),
    IfSet("BUYERNAME:", &F::buyername),
    IfSet("CashReceiptPrice:", &F::cr_price),
    IfSet("CashReceiptSupplyPrice:", &F::sup_price),
    IfSet("CashReceiptAddedTax:", &F::tax),
    IfSet("CashReceiptServicePrice:", &F::srvc_price),
    IfSet("CashReceiptRegNum:", &F::reg_num),
    IfSet("CashReceiptUseOpton:", &F::useopt),
};
// TID is always written, and its label comes from daylog::kDumpTid rather than a local literal.
constexpr DumpLine kOtherLines[] = {
    Always(daylog::kDumpTid, &F::tid),
    IfSet("MSG:", &F::msg),
    IfSet("MERCHANTRESERVED:", &F::merchantreserved),
};

}  // namespace

// The sections a type's dump writes, in order.
struct FieldDump {
  // The array has four slots. A dump built from three tables leaves the fourth span
  // default-constructed and empty, so that slot writes no lines.
  std::array<std::span<const DumpLine>, 4> sections;
};

constexpr FieldDump kSealedPaymentDump = {
    {kEveryTypeLines, kGatewayLines, kPaymentLines, kSealedLines}};
constexpr FieldDump kFormpayDump = {{kEveryTypeLines, kGatewayLines, kPaymentLines, kFormpayLines}};
// For example, a repay dump writes MID, TYPE, the four gateway lines, then the repay rows, and its
// fourth slot is empty.
constexpr FieldDump kRepayDump = {{kEveryTypeLines, kGatewayLines, kRepayLines}};
constexpr FieldDump kReqRealBillDump = {{kEveryTypeLines, kGatewayLines, kReqRealBillLines}};
constexpr FieldDump kReceiptDump = {{kEveryTypeLines, kGatewayLines, kReceiptLines}};
constexpr FieldDump kOcbQueryDump = {{kEveryTypeLines, kOcbQueryLines, kOtherLines}};
constexpr FieldDump kEscrowDump = {{kEscrowLines, kEveryTypeLines, kGatewayLines, kOtherLines}};
constexpr FieldDump kOtherDump = {{kEveryTypeLines, kGatewayLines, kOtherLines}};

// The lines appear in exactly the order of the dump's tables.
void DumpFields(TransactionLog& log, const TransactionFields& fields, const FieldDump& dump) {
  for (const std::span<const DumpLine> section : dump.sections)
    for (const DumpLine& line : section) {
      const std::string& value = fields.*line.member;
      // This is the only skip: an IfSet row whose member is empty.
      if (!line.always && value.empty()) continue;
      // With "KEYPW:" the name becomes "KEYPW". An empty label would make size() - 1 wrap to the
      // maximum, so substr would return the empty label unchanged rather than throw.
      const std::string_view name = line.label.substr(0, line.label.size() - 1);  // no ":"
      // The written label keeps its colon, and the line is logged at LogLevel::Debug.
      log.Write(LogLevel::Debug, std::string(line.label) + RedactedValue(name, value));
    }
}

}  // namespace orv
