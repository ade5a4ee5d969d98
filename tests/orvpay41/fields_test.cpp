/*
 * Tests how TransactionFields maps names to members. SetNamedField writes a member chosen by a
 * case-insensitive name, cutting some values to a byte limit and turning line breaks into blanks.
 * GetNamedResult reads fixed result names first and falls back to extraResults. FieldRows, RowOf
 * and SecrecyOf expose the table that ties set names, result names and secrecy to members. Each
 * test starts from a fresh TransactionFields and checks members directly through pointers to
 * members, so a name wired to the wrong member shows up as a value in the wrong place.
 */
#include "fields.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "text.h"

namespace orv {
namespace {

using Member = std::string TransactionFields::*;
using F = TransactionFields;

// Rows of the field table that SetField writes: SetField name, GetResult name ("" when the
// member cannot be read by name) and the member.
struct Row {
  const char* set;
  const char* get;
  Member member;
};
// Rows with an empty GetResult name can be written by name but not read back by it. A GetResult
// name may differ from the set name, as "spgip" is read as "subpgip".
const Row kRows[] = {
    {"pgid", "pgid", &F::pgid},
    {"admin", "", &F::admin},
    {"spgip", "subpgip", &F::spgip},
    {"mid", "mid", &F::mid},
    {"tid", "tid", &F::tid},
    {"oldtid", "", &F::oldtid},
    {"goodname", "goodname", &F::goodname},
    {"currency", "currency", &F::currency},
    {"price", "price", &F::price},
    {"buyername", "buyername", &F::buyername},
    {"buyertel", "buyertel", &F::buyertel},
    {"buyeremail", "buyeremail", &F::buyeremail},
    {"recvname", "", &F::recvname},
    {"recvtel", "", &F::recvtel},
    {"recvaddr", "", &F::recvaddr},
    {"recvpostnum", "", &F::recvpostnum},
    {"recvmsg", "", &F::recvmsg},
    {"cardcode", "cardcode", &F::cardcode},
    {"paymethod", "paymethod", &F::paymethod},
    {"merchantreserved1", "merchantreserved1", &F::merchantreserved1},
    {"merchantreserved2", "merchantreserved2", &F::merchantreserved2},
    {"merchantreserved3", "merchantreserved3", &F::merchantreserved3},
    {"uip", "uip", &F::uip},
    {"url", "url", &F::url},
    {"encrypted", "encrypted", &F::encrypted},
    {"sessionkey", "sessionkey", &F::sessionkey},
    {"uid", "uid", &F::uid},
    {"quotainterest", "quotainterest", &F::quotainterest},
    {"cardnumber", "cardnumber", &F::cardnumber},
    {"price1", "price1", &F::price1},
    {"price2", "price2", &F::price2},
    {"cardquota", "cardquota", &F::cardquota},
    {"bankcode", "bankcode", &F::bankcode},
    {"bankaccount", "bankaccount", &F::bankaccount},
    {"regnumber", "regnumber", &F::regnumber},
    {"cmsday", "cmsday", &F::cmsday},
    {"cmsdatefrom", "cmsdatefrom", &F::cmsdatefrom},
    {"cmsdateto", "cmsdateto", &F::cmsdateto},
    {"cmstype", "cmstype", &F::cmstype},
    {"price_org", "price_org", &F::price_org},
    {"ocbnumber", "ocbnumber", &F::ocbnumber},
    {"ocbpasswd", "ocbpasswd", &F::ocbpasswd},
    {"authentification", "authentification", &F::authentification},
    {"authfield1", "authfield1", &F::authfield1},
    {"authfield2", "authfield2", &F::authfield2},
    {"authfield3", "", &F::authfield3},
    {"passwd", "passwd", &F::passwd},
    {"cardexpy", "cardexpy", &F::cardexpy},
    {"cardexpm", "cardexpm", &F::cardexpm},
    {"ocbcardtype", "", &F::ocbcardtype},
    {"merchantreserved", "merchantreserved", &F::merchantreserved},
    {"msg", "msg", &F::msg},
    {"companynumber", "", &F::companynumber},
    {"billkey", "billkey", &F::billkey},
    {"cardpass", "cardpass", &F::cardpass},
    {"perno", "perno", &F::perno},
    {"void", "void", &F::void_},
    {"vacct", "vacct", &F::vacct},
    {"vcdbank", "vcdbank", &F::vcdbank},
    {"dtinput", "dtinput", &F::dtinput},
    {"nminput", "nminput", &F::nminput},
    {"hpptype", "", &F::hpptype},
    {"hppnumber", "", &F::hppnumber},
    {"hppregnumber", "", &F::hppregnumber},
    {"hppauthnumber", "", &F::hppauthnumber},
    {"hppcotype", "", &F::hppcotype},
    {"hppauthserial", "", &F::hppauthserial},
    {"hppcorp", "", &F::hppcorp},
    {"hppphoneid", "", &F::hppphoneid},
    {"hppoid", "", &F::hppoid},
    {"hppsid", "", &F::hppsid},
    {"pid", "", &F::pid},
    {"cavv", "", &F::cavv},
    {"xid", "", &F::xid},
    {"eci", "", &F::eci},
    {"mtid", "", &F::mtid},
    {"escrowtype", "", &F::escrowtype},
    {"escrowmsg", "", &F::escrowmsg},
    {"oid", "", &F::oid},
    {"parentemail", "parentemail", &F::parentemail},
    {"confirm_price", "", &F::confirm_price},
    {"cr_price", "", &F::cr_price},
    {"sup_price", "", &F::sup_price},
    {"tax", "", &F::tax},
    {"srvc_price", "", &F::srvc_price},
    {"reg_num", "", &F::reg_num},
    {"useopt", "", &F::useopt},
};

// Every row is written before any is checked, so a set name that landed on another member
// overwrites that member's distinct value and fails its check.
TEST(Fields, EverySetFieldNameStoresItsMemberAndGetResultReadsIt) {
  TransactionFields f;
  // Each value is "v:" plus the set name, e.g. "v:price" for price, so every member gets a value
  // no other row uses.
  for (const Row& row : kRows) f.SetNamedField(row.set, std::string("v:") + row.set);
  for (const Row& row : kRows) {
    EXPECT_EQ(f.*row.member, std::string("v:") + row.set) << row.set;
    // Rows without a GetResult name are read by their set name and must yield "", because
    // extraResults is empty here: "admin" holds "v:admin" yet reads as "".
    const std::string read = f.GetNamedResult(row.get[0] ? row.get : row.set);
    EXPECT_EQ(read, row.get[0] ? std::string("v:") + row.set : "") << row.set;
  }
}

// Members that only the reply fills: GetResult reads them by these names.
TEST(Fields, ResultOnlyNamesReadTheirMembers) {
  struct ResultRow {
    const char* name;
    Member member;
  };
  // "point" and "ocbpoint" both read the same member, so a result name need not be unique to its
  // member.
  const ResultRow rows[] = {
      {"point", &F::point}, {"ocbpoint", &F::point}, {"moid", &F::moid},
      {"codegw", &F::codegw}, {"resultcode", &F::resultcode}, {"resultmsg", &F::resultmsg},
      {"cmsbankcode", &F::cmsbankcode}, {"cmsbankaccount", &F::cmsbankaccount},
      {"cmsserial", &F::cmsserial}, {"cmscmsno", &F::cmscmsno}, {"authcode", &F::authcode},
      {"payoption", &F::payoption}, {"authcertain", &F::authcertain},
      {"billingperiod", &F::billingperiod}, {"cardexpire", &F::cardexpire},
      {"language", &F::language}, {"type", &F::type},
      {"ocbsaveauthcode", &F::ocbsaveauthcode}, {"ocbuseauthcode", &F::ocbuseauthcode},
      {"ocbauthdate", &F::ocbauthdate}, {"pgauthdate", &F::pgauthdate},
      {"pgauthtime", &F::pgauthtime}, {"pgcanceldate", &F::pgcanceldate},
      {"pgcanceltime", &F::pgcanceltime}, {"cardissuercode", &F::cardissuercode},
      {"eventflag", &F::eventflag}, {"cardkind", &F::cardkind}, {"nmvacct", &F::nmvacct},
      {"nohpp", &F::nohpp}, {"noars", &F::noars}, {"ocbcardnumber", &F::ocbcardnumber},
      {"cultureid", &F::cultureid}, {"directbankacc", &F::directbankacc},
      {"directbankcode", &F::directbankcode}, {"resultpcrpice", &F::resultpcrpice},
      {"resultsupplyprice", &F::resultsupplyprice}, {"resulttax", &F::resulttax},
      {"resultserviceprice", &F::resultserviceprice}, {"resultuseopt", &F::resultuseopt},
      {"resultcashnoappl", &F::resultcashnoappl}, {"rcash_rslt", &F::rcash_rslt},
      {"rcash_cancel_noappl", &F::rcash_cancel_noappl}, {"remain_price", &F::remain_price},
  };
  // A fresh object per row leaves every other member empty, so a name that reads the wrong member
  // gets "" and fails.
  for (const ResultRow& row : rows) {
    TransactionFields f;
    // These members have no set name, so the test writes them directly through the member pointer.
    f.*row.member = std::string("r:") + row.name;
    EXPECT_EQ(f.GetNamedResult(row.name), std::string("r:") + row.name) << row.name;
  }
}

TEST(Fields, NamesAreCaseInsensitiveAndUnknownNamesIgnored) {
  TransactionFields f;
  // Case is ignored on both sides: "PRICE" writes price and "Price" reads it.
  f.SetNamedField("PRICE", "1000");
  EXPECT_EQ(f.GetNamedResult("Price"), "1000");
  // "language" is only a result name, so SetNamedField ignores it and the read below stays empty.
  f.SetNamedField("language", "x");
  // An unknown name is dropped without effect, and reading it falls through to an empty
  // extraResults.
  f.SetNamedField("nosuchname", "x");
  EXPECT_EQ(f.GetNamedResult("language"), "");
  EXPECT_EQ(f.GetNamedResult("nosuchname"), "");
}

TEST(Fields, ByteLimitsCutBytesThenLineBreaksBecomeBlanks) {
  struct Case {
    const char* name;
    Member member;
    size_t limit;
  };
  // Limits are in bytes. mid has no limit, and 5000 only needs to exceed every limit above.
  const Case cases[] = {
      {"goodname", &F::goodname, 80},     {"buyername", &F::buyername, 30},
      {"buyertel", &F::buyertel, 30},     {"buyeremail", &F::buyeremail, 60},
      {"recvname", &F::recvname, 30},     {"recvtel", &F::recvtel, 30},
      {"recvaddr", &F::recvaddr, 100},    {"recvmsg", &F::recvmsg, 100},
      {"msg", &F::msg, 100},              {"merchantreserved", &F::merchantreserved, 512},
      {"merchantreserved1", &F::merchantreserved1, 512},
      {"merchantreserved2", &F::merchantreserved2, 512},
      {"merchantreserved3", &F::merchantreserved3, 512},
      {"mid", &F::mid, 5000},  // no limit
  };
  for (const Case& c : cases) {
    TransactionFields f;
    // A value of exactly the limit is kept whole.
    f.SetNamedField(c.name, std::string(c.limit, 'x'));
    EXPECT_EQ((f.*c.member).size(), c.limit) << c.name;
    // One byte over is cut back to the limit. The new value replaces the old one rather than being
    // appended, so only 'y's remain.
    f.SetNamedField(c.name, std::string(c.limit + 1, 'y'));
    EXPECT_EQ(f.*c.member, c.name == std::string("mid") ? std::string(c.limit + 1, 'y')
                                                        : std::string(c.limit, 'y'))
        << c.name;
  }
  TransactionFields f;
  // 31 bytes become the first 30, and a following value of exactly 30 bytes is kept whole.
  f.SetNamedField("buyername", std::string(31, 'b'));
  EXPECT_EQ(f.buyername, std::string(30, 'b'));
  f.SetNamedField("buyername", std::string(30, 'c'));
  EXPECT_EQ(f.buyername, std::string(30, 'c'));

  // The cut counts bytes and may split a double-byte character.
  const std::string korean = "가나다라마바사아자차카타파하가나";  // 32 bytes of code page 949
  f.SetNamedField("buyername", korean);
  EXPECT_EQ(f.buyername, korean.substr(0, 30));
  // A 31-byte prefix is also cut to 30, the same bytes as from the full 32-byte string.
  f.SetNamedField("buyername", korean.substr(0, 31));
  EXPECT_EQ(f.buyername, korean.substr(0, 30));

  // For a line-break name a "\r\n" pair becomes one blank, while a lone "\r" is dropped: "a\rb"
  // becomes "ab".
  f.SetNamedField("recvaddr", "a\r\nb");
  EXPECT_EQ(f.recvaddr, "a b");
  f.SetNamedField("recvaddr", "a\rb");
  EXPECT_EQ(f.recvaddr, "ab");
  f.SetNamedField("buyername", "a\r\nb");  // not a +LB name
  EXPECT_EQ(f.buyername, "a\r\nb");

  // 600 bytes: 512 kept, then the 40 line breaks in them become blanks (512 - 40 bytes).
  std::string reserved;
  // 100 groups of 6 bytes ("abcd\r\n") make 600 bytes.
  for (int i = 0; i < 100; ++i) reserved += "abcd\r\n";
  f.SetNamedField("merchantreserved", reserved);
  std::string expected;
  // The first 512 bytes are 85 whole groups (510 bytes) plus "ab". Each group's "\r\n" becomes one
  // blank, giving 85 * 5 + 2 = 427 bytes.
  for (int i = 0; i < 85; ++i) expected += "abcd ";
  expected += "ab";
  EXPECT_EQ(f.merchantreserved, expected);
}

TEST(Fields, TestAndDebugFlagsCannotBeCleared) {
  TransactionFields f;
  // "yes" does not count as true, so the flag stays 0.
  f.SetNamedField("test", "yes");
  EXPECT_EQ(f.testMode, 0);
  // "TRUE" sets the flag in any case, and later values, "false" or "", leave it at 1: the flags
  // only ever go from 0 to 1.
  f.SetNamedField("TEST", "TRUE");
  f.SetNamedField("test", "false");
  EXPECT_EQ(f.testMode, 1);
  f.SetNamedField("Debug", "tRuE");
  f.SetNamedField("debug", "");
  EXPECT_EQ(f.debugMode, 1);
  // "test" is not a result name and extraResults is empty, so the read is "".
  EXPECT_EQ(f.GetNamedResult("test"), "");
}

TEST(Fields, FixedNamesWinOverExtraResults) {
  TransactionFields f;
  f.extraResults.Add("ResultCode", "99");
  f.extraResults.Add("TID_org", "T0");
  f.extraResults.Add("tid_ORG", "T1");
  f.extraResults.Add("admin", "shown");
  // "resultcode" is a fixed result name, so its empty member is returned and the "ResultCode"
  // entry is never consulted.
  EXPECT_EQ(f.GetNamedResult("resultcode"), "");  // the member is empty and still wins
  // Two entries equal but for case: the one added first is returned.
  EXPECT_EQ(f.GetNamedResult("tid_org"), "T0");   // the first equal entry
  // "admin" has no result name, so the lookup reaches extraResults and matches "admin" regardless
  // of case.
  EXPECT_EQ(f.GetNamedResult("ADMIN"), "shown");
}

TEST(Fields, ExtraResultsKeepTheFirst200) {
  ExtraResults extra;
  // 250 adds go past the cap, and entries beyond the first 200 are refused.
  for (int i = 0; i < 250; ++i) extra.Add("n" + std::to_string(i), "v");
  EXPECT_EQ(extra.Count(), 200);
  // The kept entries are the first 200 in insertion order, not the latest ones.
  EXPECT_EQ(extra.Entries().back().name, "n199");
  // Add reports the refusal by returning false.
  EXPECT_FALSE(extra.Add("late", "v"));
}

// Redaction and the name tables read the rows by name and by member: a name that two rows
// declare with different secrecy would show one field's secret under the other's rule.
TEST(FieldRows, OneRowPerMemberOneSecrecyPerNameOneMemberPerScriptName) {
  // Maps each lowercased name to the secrecy of the first row that gave it.
  std::map<std::string, Secrecy> secrecyOf;
  std::set<std::string> setNames, resultNames;
  for (const FieldRow& row : FieldRows()) {
    // RowOf returns the first row holding a member, so a second row for the same member fails
    // here.
    EXPECT_EQ(&RowOf(row.member), &row) << row.setName;  // the first row of its member
    // Collects every name a row is reachable by: its result names, its items and its set name.
    std::vector<std::string_view> names(row.resultNames.begin(), row.resultNames.end());
    names.insert(names.end(), row.items.begin(), row.items.end());
    names.push_back(row.setName);
    for (const std::string_view name : names) {
      if (name.empty()) continue;
      // emplace keeps an existing entry, so a later row giving the same name, in any case, another
      // secrecy fails the next check.
      const auto [it, added] = secrecyOf.emplace(AsciiLower(name), row.secrecy);
      EXPECT_EQ(it->second, row.secrecy) << name;
      // SecrecyOf must agree with the table for every name it declares.
      EXPECT_EQ(SecrecyOf(name), row.secrecy) << name;
    }
    if (!row.setName.empty()) {
      // A set name given by two rows would make SetNamedField's choice of member ambiguous.
      EXPECT_TRUE(setNames.insert(std::string(row.setName)).second) << row.setName;
    }
    for (const std::string_view name : row.resultNames) {
      if (!name.empty()) {
        EXPECT_TRUE(resultNames.insert(std::string(name)).second) << name;
      }
    }
  }
  EXPECT_EQ(RowOf(&F::requestMessage).secrecy, Secrecy::Secret);
  // A name that no row declares is treated as Secret.
  EXPECT_EQ(SecrecyOf("no row declares this"), Secrecy::Secret);
}

}  // namespace
}  // namespace orv
