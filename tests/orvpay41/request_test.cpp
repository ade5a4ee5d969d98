/*
 * Tests how requests are composed: the whole request message for every type, the plain block that
 * gets sealed, and the list of fields a request writes. They also cover the Ack and the signed
 * net-cancel message. Filled gives every SetField name the value "v_<name>", so each expected line
 * shows which field it carries. The expected texts are built from the shared heads for unsealed
 * and sealed requests. Compose passes the parts the driver would, and composing can also change
 * the fields. The RequestFields test scans what is actually carried for every type, pay method,
 * cmstype and OCB case, and compares it with what RequestFields lists.
 */
#include "request.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "action_row.h"

namespace orv {
namespace {

// Every SetField name; Filled() gives each field the value "v_" + its name, so an expected
// line shows at a glance which field it carries.
constexpr std::array kSetFieldNames = {
    "pgid", "admin", "spgip", "mid", "goodname", "currency", "price", "confirm_price",
    "price1", "price2", "buyername", "buyertel", "buyeremail", "recvname", "recvtel",
    "recvaddr", "recvpostnum", "recvmsg", "cardcode", "quotainterest", "paymethod",
    "merchantreserved", "merchantreserved1", "merchantreserved2", "merchantreserved3",
    "encrypted", "sessionkey", "uid", "uip", "url", "cardnumber", "cardquota", "bankcode",
    "bankaccount", "regnumber", "cmsday", "cmsdatefrom", "cmsdateto", "cmstype", "price_org",
    "ocbnumber", "ocbpasswd", "authentification", "authfield1", "authfield2", "authfield3",
    "cardexpy", "cardexpm", "tid", "oldtid", "msg", "ocbcardtype", "passwd", "billkey",
    "cardpass", "perno", "void", "vacct", "vcdbank", "dtinput", "nminput", "hpptype",
    "hppnumber", "hppregnumber", "hppauthnumber", "hppcotype", "hppauthserial", "hppcorp",
    "hppphoneid", "hppoid", "hppsid", "pid", "oid", "cavv", "xid", "eci", "mtid", "escrowtype",
    "escrowmsg", "parentemail", "cr_price", "sup_price", "tax", "srvc_price", "reg_num",
    "useopt", "companynumber"};

// Each field gets its own marker, such as "v_mid" for mid. The type is not in the list and is set
// after the loop.
TransactionFields Filled(std::string_view type) {
  TransactionFields fields;
  for (std::string_view name : kSetFieldNames) fields.SetNamedField(name, "v_" + std::string(name));
  fields.SetNamedField("type", std::string(type));
  return fields;
}

// MakeRequestMessage with the parts of the fields' type, as the driver hands them.
void Compose(TransactionFields& fields) {
  // Composing also rewrites fields such as uid, sessionkey and encrypted, so tests that check
  // fields afterwards call this.
  MakeRequestMessage(fields, test::RequestPartsOf(fields));
}

// Returns the message that Compose has just stored in the fields.
std::string Composed(TransactionFields& fields) {
  Compose(fields);
  return fields.requestMessage;
}

// The head of unsealed requests: cancel, confirm and capture.
constexpr std::string_view kPlainHead =
    "Version: 4.1\r\n"
    "EncryptionAlgorithm: NO_ENCRYPTION\r\n"
    "SignAlgorithm: SIGN_SHA\r\n";

// The sealed head carries the gateway ID from pgid.
constexpr std::string_view kSealedHead =
    "Version: 4.1\r\n"
    "EncryptionAlgorithm: SEED_CBC\r\n"
    "SignAlgorithm: SIGN_SHA\r\n"
    "RsaKeyNum: 1\r\n"
    "MPGID: v_pgid\r\n";

// Msg and UIP appear in a cancel even though the other plain requests lack them.
const std::string kCancel = "TelmarCash: ReqCancel\r\n" + std::string(kPlainHead) +
                            "MID: v_mid\r\n"
                            "Msg: v_msg\r\n"
                            "TID: v_tid\r\n"
                            "UIP: v_uip\r\n"
                            "MerchantReserved: v_merchantreserved\r\n";

// Shared by confirm and capture, which differ only in their TelmarCash line.
const std::string kConfirmBody =
    "MID: v_mid\r\n"
    "TID: v_tid\r\n"
    "MerchantReserved: v_merchantreserved\r\n";

// UID carries v_mid because repay writes mid into uid before the lines are made.
const std::string kRepay = "TelmarCash: RePay\r\n" + std::string(kSealedHead) +
                           "MID: v_mid\r\n"
                           "TID: v_tid\r\n"
                           "UID: v_mid\r\n"
                           "UIP: v_uip\r\n"
                           "URL: v_url\r\n"
                           "GoodName: v_goodname\r\n"
                           "Price: v_price\r\n"
                           "Currency: v_currency\r\n"
                           "BuyerName: v_buyername\r\n"
                           "BuyerTel: v_buyertel\r\n"
                           "BuyerEmail: v_buyeremail\r\n"
                           "SessionKey: v_sessionkey\r\n"
                           "Encrypted: v_encrypted\r\n"
                           "MerchantReserved1: v_merchantreserved1\r\n"
                           "MerchantReserved2: v_merchantreserved2\r\n"
                           "MerchantReserved3: v_merchantreserved3\r\n";

const std::string kRealBill = "TelmarCash: ReqRealBill\r\n" + std::string(kSealedHead) +
                              "MID: v_mid\r\n"
                              "TID: v_tid\r\n"
                              "UID: v_mid\r\n"
                              "UIP: v_uip\r\n"
                              "URL: v_url\r\n"
                              "PayMethod: v_paymethod\r\n"
                              "GoodName: v_goodname\r\n"
                              "Price: v_price\r\n"
                              "Currency: v_currency\r\n"
                              "BuyerName: v_buyername\r\n"
                              "BuyerTel: v_buyertel\r\n"
                              "BuyerEmail: v_buyeremail\r\n"
                              "SessionKey: v_sessionkey\r\n"
                              "Encrypted: v_encrypted\r\n"
                              "MerchantReserved1: v_merchantreserved1\r\n"
                              "MerchantReserved2: v_merchantreserved2\r\n"
                              "MerchantReserved3: v_merchantreserved3\r\n";

// Adds the cash receipt lines after MerchantReserved2; Language is always written empty.
const std::string kReceipt = "TelmarCash: PayIt\r\n" + std::string(kSealedHead) +
                             "Ack: 1\r\n"
                             "MID: v_mid\r\n"
                             "TID: v_tid\r\n"
                             "UID: v_mid\r\n"
                             "UIP: v_uip\r\n"
                             "URL: v_url\r\n"
                             "GoodName: v_goodname\r\n"
                             "Price: v_price\r\n"
                             "Currency: v_currency\r\n"
                             "BuyerName: v_buyername\r\n"
                             "BuyerTel: v_buyertel\r\n"
                             "BuyerEmail: v_buyeremail\r\n"
                             "PayMethod: v_paymethod\r\n"
                             "Language: \r\n"
                             "SessionKey: v_sessionkey\r\n"
                             "Encrypted: v_encrypted\r\n"
                             "MerchantReserved1: v_merchantreserved1\r\n"
                             "MerchantReserved2: v_merchantreserved2\r\n"
                             "CR_Price: v_cr_price\r\n"
                             "Sup_Price: v_sup_price\r\n"
                             "Tax: v_tax\r\n"
                             "Srvc_Price: v_srvc_price\r\n"
                             "reg_num: v_reg_num\r\n"
                             "UseOpt: v_useopt\r\n"
                             "CompanyNumber: v_companynumber\r\n";

// Up to MerchantReserved2; the tail follows.
const std::string kFormpayBody = "TelmarCash: PayIt\r\n" + std::string(kSealedHead) +
                                 "Ack: 1\r\n"
                                 "MID: v_mid\r\n"
                                 "TID: v_tid\r\n"
                                 "UID: v_mid\r\n"
                                 "UIP: v_uip\r\n"
                                 "URL: v_url\r\n"
                                 "GoodName: v_goodname\r\n"
                                 "Price: v_price\r\n"
                                 "Currency: v_currency\r\n"
                                 "BuyerName: v_buyername\r\n"
                                 "BuyerTel: v_buyertel\r\n"
                                 "BuyerEmail: v_buyeremail\r\n"
                                 "RecvName: v_recvname\r\n"
                                 "RecvTel: v_recvtel\r\n"
                                 "RecvMsg: v_recvmsg\r\n"
                                 "RecvAddr: v_recvaddr\r\n"
                                 "RecvPostNum: v_recvpostnum\r\n"
                                 "PayMethod: v_paymethod\r\n"
                                 "Language: \r\n"
                                 "SessionKey: v_sessionkey\r\n"
                                 "Encrypted: v_encrypted\r\n"
                                 "MerchantReserved1: v_merchantreserved1\r\n"
                                 "MerchantReserved2: v_merchantreserved2\r\n";

// With these filled values PayOption is empty, because "v_paymethod" is neither Card nor OCBPoint.
const std::string kFormpay = kFormpayBody +
                             "cmstype: v_cmstype\r\n"
                             "MerchantReserved3: PayMethod=v_paymethod&PayOption=&Price1=v_price1"
                             "&Price2=v_price2&OcbCardnum=v_ocbnumber&OcbPasswd=v_ocbpasswd"
                             "&OCBCardType=v_ocbcardtype\r\n";

// Unlike repay, securepay keeps a non-empty uid, so UID carries v_uid.
const std::string kSecurepay = "TelmarCash: PayIt\r\n" + std::string(kSealedHead) +
                               "Ack: 1\r\n"
                               "MID: v_mid\r\n"
                               "TID: v_tid\r\n"
                               "UID: v_uid\r\n"
                               "UIP: v_uip\r\n"
                               "URL: v_url\r\n"
                               "CardCode: v_cardcode\r\n"
                               "GoodName: v_goodname\r\n"
                               "Price: v_price\r\n"
                               "Currency: v_currency\r\n"
                               "BuyerName: v_buyername\r\n"
                               "BuyerTel: v_buyertel\r\n"
                               "BuyerEmail: v_buyeremail\r\n"
                               "ParentEmail: v_parentemail\r\n"
                               "RecvName: v_recvname\r\n"
                               "RecvTel: v_recvtel\r\n"
                               "RecvMsg: v_recvmsg\r\n"
                               "RecvAddr: v_recvaddr\r\n"
                               "RecvPostNum: v_recvpostnum\r\n"
                               "PayMethod: v_paymethod\r\n"
                               "Language: \r\n"
                               "SessionKey: v_sessionkey\r\n"
                               "Encrypted: v_encrypted\r\n"
                               "MerchantReserved1: v_merchantreserved1\r\n"
                               "MerchantReserved2: v_merchantreserved2\r\n"
                               "MerchantReserved3: v_merchantreserved3\r\n";

// Price, Currency and PayMethod are fixed here and ignore the fields.
const std::string kFormauth = "TelmarCash: PayIt\r\n" + std::string(kSealedHead) +
                              "MID: v_mid\r\n"
                              "TID: v_tid\r\n"
                              "UID: v_mid\r\n"
                              "UIP: v_uip\r\n"
                              "GoodName: v_goodname\r\n"
                              "Price: 1000\r\n"
                              "Currency: WON\r\n"
                              "BuyerName: v_buyername\r\n"
                              "PayMethod: Auth\r\n"
                              "Language: \r\n"
                              "SessionKey: v_sessionkey\r\n"
                              "Encrypted: v_encrypted\r\n"
                              "MerchantReserved1: v_merchantreserved1\r\n"
                              "MerchantReserved2: v_merchantreserved2\r\n"
                              "MerchantReserved3: v_merchantreserved3\r\n";

// Differs from formauth: UID comes from uid, URL precedes UIP, and CardCode is added.
const std::string kAuth = "TelmarCash: PayIt\r\n" + std::string(kSealedHead) +
                          "MID: v_mid\r\n"
                          "TID: v_tid\r\n"
                          "UID: v_uid\r\n"
                          "URL: v_url\r\n"
                          "UIP: v_uip\r\n"
                          "CardCode: v_cardcode\r\n"
                          "GoodName: v_goodname\r\n"
                          "Price: 1000\r\n"
                          "Currency: WON\r\n"
                          "BuyerName: v_buyername\r\n"
                          "PayMethod: Auth\r\n"
                          "Language: \r\n"
                          "SessionKey: v_sessionkey\r\n"
                          "Encrypted: v_encrypted\r\n"
                          "MerchantReserved1: v_merchantreserved1\r\n"
                          "MerchantReserved2: v_merchantreserved2\r\n"
                          "MerchantReserved3: v_merchantreserved3\r\n";

TEST(MakeRequestMessage, EveryKindHasItsLinesInOrder) {
  struct Case {
    std::string_view type;
    std::string expected;
  };
  // Types match in any case. Aliases share one message: secure_pay and OcbSave with securepay, and
  // the _bill types with their base type. An empty or unknown type gives an empty message.
  const Case cases[] = {
      {"cancel", kCancel},
      {"CANCEL", kCancel},
      {"confirm", "TelmarCash: ReqConfirm\r\n" + std::string(kPlainHead) + kConfirmBody},
      {"capture", "TelmarCash: ReqCapture\r\n" + std::string(kPlainHead) + kConfirmBody},
      {"repay", kRepay},
      {"reqrealbill", kRealBill},
      {"receipt", kReceipt},
      {"formpay", kFormpay},
      {"securepay", kSecurepay},
      {"secure_pay", kSecurepay},
      {"OcbSave", kSecurepay},
      {"formauth", kFormauth},
      {"formauth_bill", kFormauth},
      {"auth", kAuth},
      {"auth_bill", kAuth},
      {"ocbquery", "1000:v_mid:v_ocbnumber"},
      {"escrow", "0018PG4030Cv_encrypted"},  // with escrowtype "rr"
      {"", ""},
      {"inquiry", ""},
  };
  for (const Case& c : cases) {
    TransactionFields fields = Filled(c.type);
    // The escrow code depends on escrowtype, which Filled does not set.
    if (c.type == "escrow") fields.escrowtype = "rr";
    EXPECT_EQ(Composed(fields), c.expected) << c.type;
  }
}

TEST(MakeRequestMessage, ChangesFieldsWhileComposing) {
  struct Case {
    std::string_view type;
    std::string uidBefore;
    std::string uidAfter;
  };
  // repay, reqrealbill, receipt and formpay always overwrite uid with mid. securepay, ocbsave and
  // auth fill an empty uid with DEFAULTUSR and keep a set one. formauth and cancel leave an empty
  // uid alone.
  const Case cases[] = {
      {"repay", "u1", "v_mid"},       {"reqrealbill", "u1", "v_mid"},
      {"receipt", "u1", "v_mid"},     {"formpay", "u1", "v_mid"},
      {"securepay", "", "DEFAULTUSR"}, {"secure_pay", "u1", "u1"},
      {"ocbsave", "", "DEFAULTUSR"},  {"auth", "", "DEFAULTUSR"},
      {"auth_bill", "u1", "u1"},      {"formauth", "", ""},
      {"cancel", "", ""},
  };
  for (const Case& c : cases) {
    TransactionFields fields = Filled(c.type);
    fields.uid = c.uidBefore;
    Compose(fields);
    EXPECT_EQ(fields.uid, c.uidAfter) << c.type;
  }
}

TEST(MakeRequestMessage, ForwardedSealedDataLosesItsCarriageReturns) {
  // For these five types each CR LF inside the sealed data becomes LF, both in the message and in
  // the fields.
  for (std::string_view type : {"securepay", "secure_pay", "ocbsave", "auth", "auth_bill"}) {
    TransactionFields fields = Filled(type);
    fields.sessionkey = "QUJD\r\nREVG\r\n";
    fields.encrypted = "R0hJ\r\n";
    fields.uid.clear();
    const std::string message = Composed(fields);
    EXPECT_NE(message.find("UID: DEFAULTUSR\r\n"), std::string::npos) << type;
    EXPECT_NE(message.find("\r\nSessionKey: QUJD\nREVG\n\r\nEncrypted: R0hJ\n\r\n"),
              std::string::npos)
        << type;
    EXPECT_EQ(fields.sessionkey, "QUJD\nREVG\n");
    EXPECT_EQ(fields.encrypted, "R0hJ\n");
  }
}

// The value set by name goes out as the CP949 bytes shown, and empty Msg and UIP still get their
// lines.
TEST(MakeRequestMessage, ValuesGoOutAsTheyStand) {
  TransactionFields fields;
  fields.SetNamedField("type", "cancel");
  fields.SetNamedField("mid", "M1");
  fields.SetNamedField("tid", "T1");
  fields.SetNamedField("merchantreserved", "상품");
  EXPECT_EQ(Composed(fields),
            "TelmarCash: ReqCancel\r\n"
            "Version: 4.1\r\n"
            "EncryptionAlgorithm: NO_ENCRYPTION\r\n"
            "SignAlgorithm: SIGN_SHA\r\n"
            "MID: M1\r\n"
            "Msg: \r\n"
            "TID: T1\r\n"
            "UIP: \r\n"
            "MerchantReserved: \xBB\xF3\xC7\xB0\r\n");  // CP949 bytes

  // A sealed block of the module's own keeps its Base64 line breaks: the line ends LF CR LF.
  fields = Filled("repay");
  // Data that already ends its lines with LF alone is left unchanged.
  fields.sessionkey = "QUJD\nREVG\n";
  fields.encrypted = "R0hJ\n";
  // Assigned directly, the UTF-8 goodname goes out in UTF-8.
  fields.goodname = "상품";
  const std::string message = Composed(fields);
  EXPECT_NE(message.find("\r\nGoodName: 상품\r\n"), std::string::npos);
  EXPECT_NE(message.find("\r\nSessionKey: QUJD\nREVG\n\r\nEncrypted: R0hJ\n\r\n"),
            std::string::npos);
}

// Composing replaces any earlier message. Switching to an unknown type leaves an empty one, not
// the old text.
TEST(MakeRequestMessage, ReplacesAnEarlierMessage) {
  TransactionFields fields = Filled("capture");
  fields.requestMessage = "old request\r\nTail: x\r\n";
  EXPECT_EQ(Composed(fields), "TelmarCash: ReqCapture\r\n" + std::string(kPlainHead) + kConfirmBody);
  fields.SetNamedField("type", "unknown");
  EXPECT_EQ(Composed(fields), "");
}

TEST(MakeRequestMessage, FormpayTail) {
  struct Case {
    std::string cmstype, paymethod, price1, price2, ocbnumber;
    std::string tail;
  };
  // The merchant's own MerchantReserved3, used when neither an OCB number nor orvcard applies.
  const std::string kOwnReserved3 = "MerchantReserved3: v_merchantreserved3\r\n";
  auto ocb = [](std::string_view paymethod, std::string_view option, std::string_view price1,
                std::string_view price2) {
    return "MerchantReserved3: PayMethod=" + std::string(paymethod) + "&PayOption=" +
           std::string(option) + "&Price1=" + std::string(price1) + "&Price2=" +
           std::string(price2) + "&OcbCardnum=9430&OcbPasswd=v_ocbpasswd" +
           "&OCBCardType=v_ocbcardtype\r\n";
  };
  // In these cases a cmstype of "1" adds the cms dates and price_org before the cmstype line, "2"
  // adds only cmstype, and an empty one adds none. A set ocbnumber gives the OCB list. Without
  // one, orvcard in any case gives the short PayMethod and price list, and other methods keep
  // their own reserved line. PayOption is OCBpay only for exact Card with 1000 and 500. It is
  // OCBplus when price2 is exactly "0", for Card or OCBPoint, and empty otherwise, including "00".
  const Case cases[] = {
      {"1", "vbank", "", "", "",
       "cmsday: v_cmsday\r\n"
       "cmsdatefrom: v_cmsdatefrom\r\n"
       "cmsdateto: v_cmsdateto\r\n"
       "price_org: v_price_org\r\n"
       "cmstype: 1\r\n" +
           kOwnReserved3},
      {"2", "cms", "", "", "", "cmstype: 2\r\n" + kOwnReserved3},
      {"", "cms", "", "", "", kOwnReserved3},
      {"", "Card", "1000", "500", "9430", ocb("Card", "OCBpay", "1000", "500")},
      {"", "Card", "1000", "0", "9430", ocb("Card", "OCBplus", "1000", "0")},
      {"", "Card", " 12abc", "0", "9430", ocb("Card", "OCBplus", " 12abc", "0")},
      {"", "Card", "1000", "00", "9430", ocb("Card", "", "1000", "00")},
      {"", "Card", "0", "500", "9430", ocb("Card", "", "0", "500")},
      {"", "card", "1000", "500", "9430", ocb("card", "", "1000", "500")},
      {"", "OCBPoint", "0", "500", "9430", ocb("OCBPoint", "", "0", "500")},
      {"", "OCBPoint", "1000", "0", "9430", ocb("OCBPoint", "OCBplus", "1000", "0")},
      {"", "OCBPoint", "1000", "500", "9430", ocb("OCBPoint", "", "1000", "500")},
      {"", "orvcard", "1000", "500", "9430", ocb("orvcard", "", "1000", "500")},
      {"", "ORVcard", "1000", "500", "",
       "MerchantReserved3: PayMethod=ORVcard&Price1=1000&Price2=500\r\n"},
      {"2", "orvcard", "", "", "", "cmstype: 2\r\nMerchantReserved3: PayMethod=orvcard&Price1=&Price2=\r\n"},
  };
  for (const Case& c : cases) {
    TransactionFields fields = Filled("formpay");
    fields.cmstype = c.cmstype;
    fields.paymethod = c.paymethod;
    fields.price1 = c.price1;
    fields.price2 = c.price2;
    fields.ocbnumber = c.ocbnumber;
    const std::string message = Composed(fields);
    // The tail is compared from the end of the MerchantReserved2 line.
    const std::string_view kBeforeTail = "MerchantReserved2: v_merchantreserved2\r\n";
    const size_t tail = message.find(kBeforeTail);
    ASSERT_NE(tail, std::string::npos);
    EXPECT_EQ(message.substr(tail + kBeforeTail.size()), c.tail)
        << c.paymethod << " " << c.price1 << " " << c.price2;
  }
}

TEST(MakeRequestMessage, OcbQuery) {
  TransactionFields fields;
  fields.SetNamedField("type", "OCBQuery");
  fields.mid = "M1";
  fields.ocbnumber = "9430";
  // A stale message is replaced; the type matches in any case, as "OCBQuery" shows.
  fields.requestMessage = "stale";
  EXPECT_EQ(Composed(fields), "1000:M1:9430");
}

TEST(MakeRequestMessage, EscrowLengthAndCode) {
  // 44 bytes of escrow text give 60 Base64 characters and one LF.
  const std::string encrypted = std::string(60, 'A') + "\n";
  struct Case {
    std::string_view escrowtype, expected;
  };
  const Case cases[] = {
      {"dr", "0068PG4010C"}, {"du", "0068PG4020U"}, {"rr", "0068PG4030C"},
      {"ru", "0068PG4040U"}, {"DR", "error"},       {"", "error"},
  };
  for (const Case& c : cases) {
    TransactionFields fields;
    fields.SetNamedField("type", "escrow");
    fields.escrowtype = c.escrowtype;
    fields.encrypted = encrypted;
    const std::string expected =
        c.expected == "error" ? std::string("error") : std::string(c.expected) + encrypted;
    EXPECT_EQ(Composed(fields), expected) << c.escrowtype;
  }
  TransactionFields fields;
  fields.SetNamedField("type", "escrow");
  fields.escrowtype = "dr";
  // With no sealed text the length is the 7 bytes of code alone.
  EXPECT_EQ(Composed(fields), "0007PG4010C");
  fields.encrypted = std::string(9993, 'A');
  // 9993 + 7 = 10000, so the length field grows to five digits and is not held at four.
  EXPECT_EQ(Composed(fields).substr(0, 12), "10000PG4010C");
}

TEST(MakePlainBlock, ByTypeThenByPayMethod) {
  // CardExpire joins cardexpy and cardexpm with nothing between them.
  const std::string kCard =
      "CardNumber: v_cardnumber\r\n"
      "CardExpire: v_cardexpyv_cardexpm\r\n"
      "CardQuota: v_cardquota\r\n"
      "CompanyNumber: v_companynumber\r\n"
      "QuotaInterest: v_quotainterest\r\n"
      "Authentification: v_authentification\r\n"
      "AuthField1: v_authfield1\r\n"
      "AuthField2: v_authfield2\r\n"
      "AuthField3: v_authfield3\r\n"
      "moid: v_oid\r\n"
      "CAVV: v_cavv\r\n"
      "XID: v_xid\r\n"
      "ECI: v_eci\r\n"
      "MTID: v_mtid\r\n"
      "Passwd: v_passwd\r\n";
  const std::string kCash =
      "CR_Price: v_cr_price\r\n"
      "Sup_Price: v_sup_price\r\n"
      "Tax: v_tax\r\n"
      "Srvc_Price: v_srvc_price\r\n"
      "reg_num: v_reg_num\r\n"
      "UseOpt: v_useopt\r\n"
      "CompanyNumber: v_companynumber\r\n";
  // formauth fixes CardQuota, QuotaInterest and Authentification whatever the fields hold.
  const std::string kFormauthBlock =
      "CardNumber: v_cardnumber\r\n"
      "CardExpire: v_cardexpyv_cardexpm\r\n"
      "CardQuota: 00\r\n"
      "QuotaInterest: 0\r\n"
      "Authentification: 00\r\n"
      "AuthField1: v_authfield1\r\n"
      "AuthField2: v_authfield2\r\n";
  const std::string kRepayBlock =
      "OldTID: v_oldtid\r\n"
      "Price: v_price\r\n"
      "confirm_price: v_confirm_price\r\n"
      "CardQuota: v_cardquota\r\n"
      "QuotaInterest: v_quotainterest\r\n";
  struct Case {
    std::string_view type, paymethod;
    std::string expected;
  };
  // repay, reqrealbill and formauth ignore the pay method. formpay matches the method in any case,
  // so "OrvCard" gets the card block, and "Cash" gets the same block as receipt. hpp sends
  // hppauthserial twice, as auth_serial and mtid. "bank", and receipt with no method, give no
  // block.
  const Case cases[] = {
      {"repay", "card", kRepayBlock},
      {"RePay", "v_paymethod", kRepayBlock},
      {"reqrealbill", "card",
       "BillKey: v_billkey\r\n"
       "Price: v_price\r\n"
       "CardQuota: v_cardquota\r\n"
       "Authentification: 00\r\n"
       "QuotaInterest: v_quotainterest\r\n"
       "RegNumber: v_regnumber\r\n"
       "CardPass: v_cardpass\r\n"},
      {"formauth", "cash", kFormauthBlock},
      {"formauth_bill", "", kFormauthBlock},
      {"formpay", "card", kCard},
      {"formpay", "OrvCard", kCard},
      {"formpay", "cms",
       "BankCode: v_bankcode\r\n"
       "BankAccount: v_bankaccount\r\n"
       "CMSSerial: v_regnumber\r\n"
       "price: v_price\r\n"
       "price_org: v_price_org\r\n"
       "Authentification: v_authentification\r\n"
       "AuthField1: v_authfield1\r\n"
       "AuthField2: v_authfield2\r\n"
       "AuthField3: v_authfield3\r\n"
       "Passwd: v_passwd\r\n"},
      {"formpay", "VBank",
       "perno: v_perno\r\n"
       "void: v_void\r\n"
       "vcdbank: v_vcdbank\r\n"
       "dtinput: v_dtinput\r\n"
       "nminput: v_nminput\r\n"
       "Authentification: v_authentification\r\n"
       "AuthField1: v_authfield1\r\n"
       "AuthField2: v_authfield2\r\n"
       "AuthField3: v_authfield3\r\n"
       "Passwd: v_passwd\r\n"},
      {"formpay", "hpp",
       "htype: v_hpptype\r\n"
       "hnumber: v_hppnumber\r\n"
       "hregnumber: v_hppregnumber\r\n"
       "authnumber: v_hppauthnumber\r\n"
       "hcotype: v_hppcotype\r\n"
       "auth_serial: v_hppauthserial\r\n"
       "hcorp: v_hppcorp\r\n"
       "mtid: v_hppauthserial\r\n"
       "phoneid: v_hppphoneid\r\n"
       "hflgars: 0\r\n"
       "hoid: v_hppoid\r\n"
       "hsid: v_hppsid\r\n"},
      {"formpay", "OCBPoint",
       "PayMethod: OCBPoint\r\n"
       "PayOption: \r\n"
       "CompanyNumber: v_companynumber\r\n"
       "Price1: v_price1\r\n"
       "Price2: v_price2\r\n"
       "OcbCardnum: v_ocbnumber\r\n"
       "OcbPasswd: v_ocbpasswd\r\n"
       "OCBCardType: v_ocbcardtype\r\n"},
      {"receipt", "cash", kCash},
      {"formpay", "Cash", kCash},
      {"formpay", "bank", ""},
      {"receipt", "", ""},
  };
  for (const Case& c : cases) {
    TransactionFields fields = Filled(c.type);
    fields.paymethod = c.paymethod;
    EXPECT_EQ(MakePlainBlock(fields, test::RequestPartsOf(fields)), c.expected)
        << c.type << " " << c.paymethod;
  }
}

// A value a request carries, followed by what ends it: a line, a list item, a query field or
// the next value of a line made of two (CardExpire).
bool Carries(std::string_view text, std::string_view value) {
  // Every occurrence is tried because a marker can be a prefix of another. "v_price" inside
  // "v_price1\r\n" is followed by "1" and is rejected, while a later "v_price\r\n" is accepted.
  for (size_t at = text.find(value); at != std::string_view::npos; at = text.find(value, at + 1)) {
    const std::string_view rest = text.substr(at + value.size());
    // End of text covers escrow and ":" the ocbquery form. "v_" covers the two values joined in
    // CardExpire.
    if (rest.empty() || rest.starts_with("\r\n") || rest.starts_with("&") ||
        rest.starts_with(":") || rest.starts_with("v_"))
      return true;
  }
  return false;
}

// RequestFields lists what the request and the plain block carry, for every type, pay method
// and formpay tail: a condition stated twice would let one side drift from the other.
TEST(RequestFields, ListsExactlyWhatTheRequestCarries) {
  // Changed before the lines are written, or carried by the Ack alone.
  const std::set<std::string_view> kUnmarked = {"uid", "mid", "tid", "paymethod", "cmstype"};
  for (const ActionType& row : ActionTypes()) {
    // Eleven pay methods, three cmstypes and two OCB cases give 66 combinations per type.
    for (const std::string_view paymethod : {"Card", "card", "orvcard", "ORVCARD", "OCBPoint",
                                             "cms", "VBank", "hpp", "cash", "VCard", "Bank"}) {
      for (const std::string_view cmstype : {"", "1", "2"}) {
        for (const bool ocb : {false, true}) {
          TransactionFields fields = Filled(row.name);
          fields.paymethod = paymethod;
          fields.cmstype = cmstype;
          // Clearing ocbnumber exercises the tails and blocks chosen when there is no OCB number.
          if (!ocb) fields.ocbnumber.clear();
          const RequestParts parts = test::RequestPartsOf(fields);
          // The plain block only counts as carried when the type's profile seals fields.
          const bool sealsBlock = row.profile.encryptsFields;
          std::set<std::string_view> listed;
          for (const WrittenField& written : RequestFields(fields, parts, sealsBlock))
            listed.insert(RowOf(written.member).setName);
          const std::string carried =
              (sealsBlock ? MakePlainBlock(fields, parts) : "") + Composed(fields);
          const std::string where = std::string(row.name) + " " + std::string(paymethod) + " " +
                                    std::string(cmstype) + (ocb ? " ocb" : "");
          for (const std::string_view name : kSetFieldNames) {
            // A cleared ocbnumber has no marker to find, so it is skipped in the non-OCB case.
            if (kUnmarked.contains(name) || (name == "ocbnumber" && !ocb)) continue;
            // A name must be carried exactly when it is listed, in both directions.
            EXPECT_EQ(Carries(carried, "v_" + std::string(name)), listed.contains(name))
                << name << " in " << where;
          }
        }
      }
    }
  }
}

TEST(MakeAckMessage, AckAndTid) {
  TransactionFields fields;
  fields.tid = "T1";
  // The Ack has no blank after the colon.
  EXPECT_EQ(MakeAckMessage(fields.tid), "Ack:T1");
}

TEST(MakeNetCancelMessage, SignsItsLines) {
  const std::string lines =
      "TelmarCash: TXNetCancel\r\n"
      "Version: 4.1\r\n"
      "EncryptionAlgorithm: NO_ENCRYPTION\r\n"
      "SignAlgorithm: SIGN_SHA\r\n"
      "MID: v_mid\r\n"
      "TID: v_tid\r\n"
      "Msg: Net Cancel\r\n";
  std::string signedText;
  // The signer records what it was given and returns 1 with a two-line signature; the Tail line
  // keeps its LFs before the closing CR LF.
  const TextSigner sign = [&](std::string_view text, std::string& signature) {
    signedText = text;
    signature = "c2ln\nbmVk\n";
    return 1;
  };
  EXPECT_EQ(MakeNetCancelMessage("v_mid", "v_tid", sign), lines + "Tail: c2ln\nbmVk\n\r\n");
  // The signed text is every line before Tail.
  EXPECT_EQ(signedText, lines);

  // Any result other than 1 discards the partial signature, and a null signer does the same; Tail
  // then holds the literal TAIL.
  const TextSigner failing = [](std::string_view, std::string& signature) {
    signature = "partial";
    return 9120;
  };
  EXPECT_EQ(MakeNetCancelMessage("v_mid", "v_tid", failing), lines + "Tail: TAIL\r\n");
  EXPECT_EQ(MakeNetCancelMessage("v_mid", "v_tid", nullptr), lines + "Tail: TAIL\r\n");
}

}  // namespace
}  // namespace orv
