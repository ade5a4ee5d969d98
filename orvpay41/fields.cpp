/*
 * Holds the constant table of field rows and the lookups over it, together with the bodies of
 * TransactionFields' named write, named read and run clearing and of ExtraResults. Each lookup is
 * a linear scan of kFieldRows in table order, so the first row that matches a name wins.
 * SetNamedField and GetNamedResult lower-case the asked name once and compare it exactly with the
 * row's lower-case names. FindRow and SecrecyOf compare every declared name without regard to
 * case. ClearRun uses the table itself to decide what a run leaves behind: every row without a
 * SetField name is emptied.
 */
#include "fields.h"

#include "text.h"

namespace orv {

namespace {

using F = TransactionFields;

// Short names keep the row initialisers readable. Clear needs no alias because it is FieldRow's
// default secrecy.
constexpr Secrecy kSealed = Secrecy::Sealed;
constexpr Secrecy kSecret = Secrecy::Secret;
constexpr Secrecy kCardNumber = Secrecy::CardNumber;
constexpr Secrecy kItemList = Secrecy::ItemList;

// Row order decides FindRow's answer when two rows declare the same name. For example, "mtid" is
// an item of the hppauthserial row and also the SetField name of the mtid row; hppauthserial comes
// first, so FindRow("mtid") yields its row. Likewise "moid" is an item of the oid row ahead of the
// moid row's result name. GetNamedResult still reads the moid member, because it looks only at
// resultNames. Several rows share a missing code: 9210 for cardnumber, vcdbank, dtinput and
// nminput, 9211 for both expiry parts, and 9204 for tid and oldtid. SetField names must stay lower
// case or SetNamedField can never match them.
constexpr std::array kFieldRows = {
    FieldRow{.member = &F::type, .setName = "type", .resultNames = {"type"}},
    FieldRow{.member = &F::pgid, .setName = "pgid", .missingCode = 9203, .resultNames = {"pgid"},
             .items = {"MPGID"}},
    FieldRow{.member = &F::admin, .secrecy = kSecret, .setName = "admin", .missingCode = 9201,
             .items = {"KEYPW"}},
    FieldRow{.member = &F::spgip, .setName = "spgip", .resultNames = {"subpgip"}},
    FieldRow{.member = &F::mid, .setName = "mid", .missingCode = 9202, .resultNames = {"mid"}},
    FieldRow{.member = &F::goodname, .setName = "goodname", .limit = 80, .lineBreaksToSpaces = true,
             .missingCode = 9226, .resultNames = {"goodname"}},
    FieldRow{.member = &F::currency, .setName = "currency", .missingCode = 9224,
             .resultNames = {"currency"}},
    FieldRow{.member = &F::price, .setName = "price", .missingCode = 9207,
             .resultNames = {"price"}},
    FieldRow{.member = &F::confirm_price, .setName = "confirm_price", .missingCode = 9260},
    FieldRow{.member = &F::price1, .setName = "price1", .missingCode = 9208,
             .resultNames = {"price1"}},
    FieldRow{.member = &F::price2, .setName = "price2", .missingCode = 9209,
             .resultNames = {"price2"}},
    FieldRow{.member = &F::buyername, .setName = "buyername", .limit = 30, .missingCode = 9227,
             .resultNames = {"buyername"}},
    FieldRow{.member = &F::buyertel, .setName = "buyertel", .limit = 30, .missingCode = 9228,
             .resultNames = {"buyertel"}},
    FieldRow{.member = &F::buyeremail, .setName = "buyeremail", .limit = 60, .missingCode = 9229,
             .resultNames = {"buyeremail"}},
    FieldRow{.member = &F::recvname, .setName = "recvname", .limit = 30},
    FieldRow{.member = &F::recvtel, .setName = "recvtel", .limit = 30},
    FieldRow{.member = &F::recvaddr, .setName = "recvaddr", .limit = 100,
             .lineBreaksToSpaces = true},
    FieldRow{.member = &F::recvpostnum, .setName = "recvpostnum"},
    FieldRow{.member = &F::recvmsg, .setName = "recvmsg", .limit = 100, .lineBreaksToSpaces = true},
    FieldRow{.member = &F::cardcode, .setName = "cardcode", .resultNames = {"cardcode"},
             .items = {"CardResultCode"}},
    FieldRow{.member = &F::quotainterest, .setName = "quotainterest", .missingCode = 9214,
             .resultNames = {"quotainterest"}},
    FieldRow{.member = &F::paymethod, .setName = "paymethod", .missingCode = 9225,
             .resultNames = {"paymethod"}},
    FieldRow{.member = &F::merchantreserved, .secrecy = kItemList, .setName = "merchantreserved",
             .limit = 512, .lineBreaksToSpaces = true, .resultNames = {"merchantreserved"}},
    FieldRow{.member = &F::merchantreserved1, .secrecy = kItemList, .setName = "merchantreserved1",
             .limit = 512, .lineBreaksToSpaces = true, .resultNames = {"merchantreserved1"}},
    FieldRow{.member = &F::merchantreserved2, .secrecy = kItemList, .setName = "merchantreserved2",
             .limit = 512, .lineBreaksToSpaces = true, .resultNames = {"merchantreserved2"}},
    FieldRow{.member = &F::merchantreserved3, .secrecy = kItemList, .setName = "merchantreserved3",
             .limit = 512, .lineBreaksToSpaces = true, .resultNames = {"merchantreserved3"}},
    FieldRow{.member = &F::encrypted, .secrecy = kSealed, .setName = "encrypted",
             .missingCode = 9212, .resultNames = {"encrypted"}},
    FieldRow{.member = &F::sessionkey, .secrecy = kSealed, .setName = "sessionkey",
             .missingCode = 9230, .resultNames = {"sessionkey"}},
    FieldRow{.member = &F::uid, .setName = "uid", .resultNames = {"uid"}},
    FieldRow{.member = &F::uip, .setName = "uip", .missingCode = 9205, .resultNames = {"uip"}},
    FieldRow{.member = &F::url, .setName = "url", .missingCode = 9206, .resultNames = {"url"}},
    FieldRow{.member = &F::cardnumber, .secrecy = kCardNumber, .setName = "cardnumber",
             .missingCode = 9210, .resultNames = {"cardnumber"}, .items = {"CardResultNumber"}},
    FieldRow{.member = &F::cardquota, .setName = "cardquota", .missingCode = 9213,
             .resultNames = {"cardquota"}, .items = {"CardResultQuota"}},
    FieldRow{.member = &F::bankcode, .setName = "bankcode", .missingCode = 9218,
             .resultNames = {"bankcode"}},
    FieldRow{.member = &F::bankaccount, .secrecy = kSecret, .setName = "bankaccount",
             .missingCode = 9219, .resultNames = {"bankaccount"}},
    FieldRow{.member = &F::regnumber, .secrecy = kSecret, .setName = "regnumber",
             .missingCode = 9220, .resultNames = {"regnumber"}, .items = {"CMSSerial"}},
    FieldRow{.member = &F::cmsday, .setName = "cmsday", .missingCode = 9251,
             .resultNames = {"cmsday"}},
    FieldRow{.member = &F::cmsdatefrom, .setName = "cmsdatefrom", .missingCode = 9252,
             .resultNames = {"cmsdatefrom"}},
    FieldRow{.member = &F::cmsdateto, .setName = "cmsdateto", .missingCode = 9253,
             .resultNames = {"cmsdateto"}},
    FieldRow{.member = &F::cmstype, .setName = "cmstype", .resultNames = {"cmstype"}},
    FieldRow{.member = &F::price_org, .setName = "price_org", .missingCode = 9254,
             .resultNames = {"price_org"}, .items = {"PRICEORG"}},
    FieldRow{.member = &F::ocbnumber, .secrecy = kCardNumber, .setName = "ocbnumber",
             .missingCode = 9221, .resultNames = {"ocbnumber"}, .items = {"OcbCardnum"}},
    FieldRow{.member = &F::ocbpasswd, .secrecy = kSecret, .setName = "ocbpasswd",
             .missingCode = 9222, .resultNames = {"ocbpasswd"}},
    FieldRow{.member = &F::authentification, .setName = "authentification", .missingCode = 9215,
             .resultNames = {"authentification"}},
    FieldRow{.member = &F::authfield1, .secrecy = kSecret, .setName = "authfield1",
             .missingCode = 9216, .resultNames = {"authfield1"}},
    FieldRow{.member = &F::authfield2, .secrecy = kSecret, .setName = "authfield2",
             .missingCode = 9217, .resultNames = {"authfield2"}},
    FieldRow{.member = &F::authfield3, .secrecy = kSecret, .setName = "authfield3"},
    FieldRow{.member = &F::cardexpy, .secrecy = kSecret, .setName = "cardexpy", .missingCode = 9211,
             .resultNames = {"cardexpy"}},
    FieldRow{.member = &F::cardexpm, .secrecy = kSecret, .setName = "cardexpm", .missingCode = 9211,
             .resultNames = {"cardexpm"}},
    FieldRow{.member = &F::tid, .setName = "tid", .missingCode = 9204, .resultNames = {"tid"}},
    FieldRow{.member = &F::oldtid, .setName = "oldtid", .missingCode = 9204},
    FieldRow{.member = &F::msg, .setName = "msg", .limit = 100, .lineBreaksToSpaces = true,
             .resultNames = {"msg"}},
    FieldRow{.member = &F::ocbcardtype, .setName = "ocbcardtype"},
    FieldRow{.member = &F::passwd, .secrecy = kSecret, .setName = "passwd", .missingCode = 9223,
             .resultNames = {"passwd"}},
    FieldRow{.member = &F::billkey, .secrecy = kSecret, .setName = "billkey", .missingCode = 9240,
             .resultNames = {"billkey"}},
    FieldRow{.member = &F::cardpass, .secrecy = kSecret, .setName = "cardpass",
             .resultNames = {"cardpass"}},
    FieldRow{.member = &F::perno, .setName = "perno", .missingCode = 9235,
             .resultNames = {"perno"}},
    FieldRow{.member = &F::void_, .setName = "void", .missingCode = 9236, .resultNames = {"void"}},
    FieldRow{.member = &F::vacct, .setName = "vacct", .resultNames = {"vacct"}},
    FieldRow{.member = &F::vcdbank, .setName = "vcdbank", .missingCode = 9210,
             .resultNames = {"vcdbank"}},
    FieldRow{.member = &F::dtinput, .setName = "dtinput", .missingCode = 9210,
             .resultNames = {"dtinput"}},
    FieldRow{.member = &F::nminput, .setName = "nminput", .missingCode = 9210,
             .resultNames = {"nminput"}},
    FieldRow{.member = &F::hpptype, .setName = "hpptype", .items = {"htype"}},
    FieldRow{.member = &F::hppnumber, .setName = "hppnumber", .items = {"hnumber"}},
    FieldRow{.member = &F::hppregnumber, .secrecy = kSecret, .setName = "hppregnumber",
             .items = {"hregnumber"}},
    FieldRow{.member = &F::hppauthnumber, .setName = "hppauthnumber", .items = {"authnumber"}},
    FieldRow{.member = &F::hppcotype, .setName = "hppcotype", .items = {"hcotype"}},
    FieldRow{.member = &F::hppauthserial, .setName = "hppauthserial",
             .items = {"auth_serial", "mtid"}},
    FieldRow{.member = &F::hppcorp, .setName = "hppcorp", .items = {"hcorp"}},
    FieldRow{.member = &F::hppphoneid, .setName = "hppphoneid", .items = {"phoneid"}},
    FieldRow{.member = &F::hppoid, .setName = "hppoid", .items = {"hoid"}},
    FieldRow{.member = &F::hppsid, .setName = "hppsid", .items = {"hsid"}},
    FieldRow{.member = &F::pid, .setName = "pid"},
    FieldRow{.member = &F::oid, .setName = "oid", .items = {"moid"}},
    FieldRow{.member = &F::cavv, .secrecy = kSecret, .setName = "cavv"},
    FieldRow{.member = &F::xid, .secrecy = kSecret, .setName = "xid"},
    FieldRow{.member = &F::eci, .setName = "eci"},
    FieldRow{.member = &F::mtid, .setName = "mtid"},
    FieldRow{.member = &F::escrowtype, .setName = "escrowtype", .items = {"ESCROW TYPE"}},
    FieldRow{.member = &F::escrowmsg, .secrecy = kItemList, .setName = "escrowmsg",
             .items = {"ESCROW MSG"}},
    FieldRow{.member = &F::parentemail, .setName = "parentemail", .resultNames = {"parentemail"}},
    FieldRow{.member = &F::cr_price, .setName = "cr_price", .missingCode = 9270,
             .items = {"CashReceiptPrice"}},
    FieldRow{.member = &F::sup_price, .setName = "sup_price", .missingCode = 9271,
             .items = {"CashReceiptSupplyPrice"}},
    FieldRow{.member = &F::tax, .setName = "tax", .missingCode = 9272,
             .items = {"CashReceiptAddedTax"}},
    FieldRow{.member = &F::srvc_price, .setName = "srvc_price", .missingCode = 9273,
             .items = {"CashReceiptServicePrice"}},
    FieldRow{.member = &F::reg_num, .secrecy = kSecret, .setName = "reg_num", .missingCode = 9274,
             .items = {"CashReceiptRegNum"}},
    FieldRow{.member = &F::useopt, .setName = "useopt", .missingCode = 9275,
             .items = {"CashReceiptUseOpton"}},
    FieldRow{.member = &F::companynumber, .setName = "companynumber"},
    // Results of a run: no SetField name writes them.
    FieldRow{.member = &F::point, .resultNames = {"point", "ocbpoint"}},
    FieldRow{.member = &F::moid, .resultNames = {"moid"}},
    FieldRow{.member = &F::codegw, .resultNames = {"codegw"}},
    FieldRow{.member = &F::resultcode, .resultNames = {"resultcode"}},
    FieldRow{.member = &F::resultmsg, .resultNames = {"resultmsg"}},
    FieldRow{.member = &F::cmsbankcode, .resultNames = {"cmsbankcode"}},
    FieldRow{.member = &F::cmsbankaccount, .secrecy = kSecret, .resultNames = {"cmsbankaccount"}},
    FieldRow{.member = &F::cmsserial, .secrecy = kSecret, .resultNames = {"cmsserial"}},
    FieldRow{.member = &F::cmscmsno, .resultNames = {"cmscmsno"}},
    FieldRow{.member = &F::authcode, .resultNames = {"authcode"},
             .items = {"CardAuthCode", "VCardAuthCode", "AuthCode"}},
    FieldRow{.member = &F::payoption, .resultNames = {"payoption"}},
    FieldRow{.member = &F::authcertain, .resultNames = {"authcertain"}},
    FieldRow{.member = &F::billingperiod, .resultNames = {"billingperiod"}},
    FieldRow{.member = &F::cardexpire, .secrecy = kSecret, .resultNames = {"cardexpire"},
             .items = {"CardResultExpire"}},
    FieldRow{.member = &F::language, .resultNames = {"language"}},
    FieldRow{.member = &F::ocbsaveauthcode, .resultNames = {"ocbsaveauthcode"},
             .items = {"OCBauthcode1"}},
    FieldRow{.member = &F::ocbuseauthcode, .resultNames = {"ocbuseauthcode"},
             .items = {"OCBauthcode2"}},
    FieldRow{.member = &F::ocbauthdate, .resultNames = {"ocbauthdate"}},
    FieldRow{.member = &F::pgauthdate, .resultNames = {"pgauthdate"}},
    FieldRow{.member = &F::pgauthtime, .resultNames = {"pgauthtime"}},
    FieldRow{.member = &F::pgcanceldate, .resultNames = {"pgcanceldate"}},
    FieldRow{.member = &F::pgcanceltime, .resultNames = {"pgcanceltime"}},
    FieldRow{.member = &F::cardissuercode, .resultNames = {"cardissuercode"},
             .items = {"Detailcode"}},
    FieldRow{.member = &F::eventflag, .resultNames = {"eventflag"}},
    FieldRow{.member = &F::cardkind, .resultNames = {"cardkind"}},
    FieldRow{.member = &F::nmvacct, .resultNames = {"nmvacct"}},
    FieldRow{.member = &F::nohpp, .resultNames = {"nohpp"}},
    FieldRow{.member = &F::noars, .resultNames = {"noars"}},
    FieldRow{.member = &F::ocbcardnumber, .secrecy = kCardNumber, .resultNames = {"ocbcardnumber"}},
    FieldRow{.member = &F::cultureid, .resultNames = {"cultureid"}},
    FieldRow{.member = &F::directbankacc, .resultNames = {"directbankacc"}},
    FieldRow{.member = &F::directbankcode, .resultNames = {"directbankcode"}},
    FieldRow{.member = &F::resultpcrpice, .resultNames = {"resultpcrpice"}, .items = {"RCR_Price"}},
    FieldRow{.member = &F::resultsupplyprice, .resultNames = {"resultsupplyprice"},
             .items = {"RSup_Price"}},
    FieldRow{.member = &F::resulttax, .resultNames = {"resulttax"}, .items = {"RTax"}},
    FieldRow{.member = &F::resultserviceprice, .resultNames = {"resultserviceprice"},
             .items = {"RSrvc_Price"}},
    FieldRow{.member = &F::resultuseopt, .resultNames = {"resultuseopt"}, .items = {"RUseOpt"}},
    FieldRow{.member = &F::resultcashnoappl, .resultNames = {"resultcashnoappl"},
             .items = {"Rcash_noappl"}},
    FieldRow{.member = &F::rcash_rslt, .resultNames = {"rcash_rslt"}},
    FieldRow{.member = &F::rcash_cancel_noappl, .resultNames = {"rcash_cancel_noappl"}},
    FieldRow{.member = &F::remain_price, .resultNames = {"remain_price"}},
    FieldRow{.member = &F::tidOrg, .items = {"TID_org"}},
    FieldRow{.member = &F::prRemains, .items = {"PR_remains"}},
    FieldRow{.member = &F::flgPartcancel, .items = {"flg_partcancel"}},
    FieldRow{.member = &F::cntPartcancel, .items = {"cnt_partcancel"}},
};

// What a message says of itself, and the dump's module directory: no field, nothing secret.
constexpr std::array<std::string_view, 9> kOwnItems = {
    "TelmarCash", "Version", "EncryptionAlgorithm", "SignAlgorithm", "RsaKeyNum",
    "Ack",        "hflgars", "Tail",                "APPPATH"};

// Empty places are skipped, so an empty name never matches a row's unused slots. Without this,
// FindRow("") would return the first row with any spare place.
bool Declares(const FieldNames& names, std::string_view name) {
  for (const std::string_view declared : names)
    if (!declared.empty() && EqualsNoCase(declared, name)) return true;
  return false;
}

// Matches the SetField name, any result name or any item, all without regard to case.
// SetNamedField, by contrast, compares the lowered name exactly. An empty setName is skipped for
// the same reason as the empty slots above, so FindRow("") returns nullptr.
bool Declares(const FieldRow& row, std::string_view name) {
  return (!row.setName.empty() && EqualsNoCase(row.setName, name)) ||
         Declares(row.resultNames, name) || Declares(row.items, name);
}

}  // namespace

// The span views the constexpr array, which has static storage, so it and every row reference stay
// valid for the whole process.
std::span<const FieldRow> FieldRows() { return kFieldRows; }

// Compares member pointers one by one. Members that have no row get the shared fallback, which
// declares no names and is Secret. These include moduleDirectory, signature, requestMessage,
// replyMessage and decryptedReply.
const FieldRow& RowOf(FieldMember member) {
  // The fallback's member is null, so a caller must not apply it to an object through ->*. Because
  // it is a function-local static, returning a reference to it is valid after the call.
  static constexpr FieldRow kUndeclared = {.member = nullptr, .secrecy = kSecret};
  for (const FieldRow& row : kFieldRows)
    if (row.member == member) return row;
  return kUndeclared;
}

// Returns the address of the first declaring row in table order, which points into static storage.
// A name declared by no row gives nullptr.
const FieldRow* FindRow(std::string_view name) {
  for (const FieldRow& row : kFieldRows)
    if (Declares(row, name)) return &row;
  return nullptr;
}

// A field's own secrecy is checked first. A name that no row declares is then checked against the
// message's own items, which are Clear. Anything else falls to Secret, so an unexpected label is
// masked rather than shown. For example, "Version" gives Clear, "cardnumber" gives CardNumber, and
// "" or an unknown name gives Secret.
Secrecy SecrecyOf(std::string_view name) {
  if (const FieldRow* row = FindRow(name)) return row->secrecy;
  for (const std::string_view own : kOwnItems)
    if (EqualsNoCase(own, name)) return Secrecy::Clear;
  return kSecret;
}

// The size check comes before the push, so the table never exceeds kCapacity. The 201st Add
// returns false and stores nothing, while earlier entries keep their reply order.
bool ExtraResults::Add(std::string name, std::string value) {
  if (entries_.size() >= kCapacity) return false;
  entries_.push_back({std::move(name), std::move(value)});
  return true;
}

// Compares without regard to case, whatever the parameter's name suggests. When a reply repeats a
// name, the earliest stored entry is the one found.
const std::string* ExtraResults::Find(std::string_view lowerName) const {
  for (const Entry& entry : entries_)
    if (EqualsNoCase(entry.name, lowerName)) return &entry.value;
  return nullptr;
}

// The name is lowered once, so "PRICE" and "price" write the same member.
void TransactionFields::SetNamedField(std::string_view name, std::string value) {
  const std::string lower = AsciiLower(name);
  // "test" and "debug" are handled before the table and never reach a row. Only a value equal to
  // "true" in any case sets the flag; any other value leaves the flag as it was, so nothing here
  // turns a flag back off.
  if (lower == "test" || lower == "debug") {
    if (EqualsNoCase(value, "true")) (lower == "test" ? testMode : debugMode) = 1;
    return;
  }
  for (const FieldRow& row : FieldRows()) {
    // The first row whose SetField name equals the lowered name takes the value. If no row
    // matches, the loop ends and the value is dropped without any error.
    if (row.setName != lower) continue;
    // The value is cut to the row's byte limit before line breaks are replaced. For example, a
    // 100-byte goodname keeps its first 80 bytes. A limit of 0 keeps everything.
    if (row.limit != 0 && value.size() > row.limit) value.resize(row.limit);
    if (row.lineBreaksToSpaces) LineBreaksToSpaces(value);
    // The member is reached through the row's member pointer, and the value is moved in, replacing
    // whatever a previous SetField wrote.
    this->*row.member = std::move(value);
    // Returning here means a later row with the same SetField name would never be written.
    return;
  }
}

// Members that a script writes keep their values across runs. Only rows without a SetField name,
// the run's results, are emptied, together with the work texts below. testMode and debugMode are
// left untouched.
void TransactionFields::ClearRun() {
  for (const FieldRow& row : FieldRows())
    if (row.setName.empty()) (this->*row.member).clear();
  // These work texts have no row, so the table loop above cannot reach them; each must be cleared
  // by name here.
  requestMessage.clear();
  replyMessage.clear();
  decryptedReply.clear();
  signature.clear();
  extraResults.Clear();
  // Dropping the reference lets the next run obtain the merchant key again instead of reusing this
  // run's.
  merchantKey.reset();
}

// The name is lowered once and compared exactly with each row's lower-case result names, in table
// order.
std::string TransactionFields::GetNamedResult(std::string_view name) const {
  const std::string lower = AsciiLower(name);
  for (const FieldRow& row : FieldRows())
    for (const std::string_view resultName : row.resultNames)
      if (!resultName.empty() && resultName == lower) return this->*row.member;
  // Only names outside every row's result names reach the reply items stored during the run.
  if (const std::string* value = extraResults.Find(lower)) return *value;
  // A name known to neither the table nor extraResults reads as an empty string, which callers
  // cannot tell apart from a known but empty field.
  return {};
}

}  // namespace orv
