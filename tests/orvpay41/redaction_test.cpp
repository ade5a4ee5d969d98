#include "redaction.h"

#include <gtest/gtest.h>

#include "action_type.h"

namespace orv {
namespace {

TEST(RedactedValue, SecretsCardNumbersAndItemLists) {
  struct Case {
    std::string_view name, value, shown;
  };
  const Case cases[] = {
      // Masked whole, whatever their length.
      {"KEYPW", "key phrase", "******"},
      {"OCBPASSWD", "1234", "******"},
      {"OcbPasswd", "1234", "******"},
      {"PASSWD", "9876", "******"},
      {"CardPass", "12", "******"},
      {"AuthField1", "8001011234567", "******"},
      {"AUTHFIELD2", "12", "******"},
      {"AUTHFIELD3", "x", "******"},
      {"CAVV", "AAABBEg0VhI0VniQEjRWAAAAAAA=", "******"},
      {"XID", "MDAwMDAwMDAwMDAwMDAwMDAwMDE=", "******"},
      {"BILLKEY", "BK20031234567890", "******"},
      {"REGNUMBER", "8001011234567", "******"},
      {"reg_num", "01012345678", "******"},
      {"CashReceiptRegNum", "8001011234567", "******"},
      {"hregnumber", "8001011234567", "******"},
      {"CMSSerial", "8001011234567", "******"},
      {"BANKACCOUNT", "12345678901234", "******"},
      {"CMSBankAccount", "12345678901234", "******"},
      {"CardExpire", "0312", "******"},
      {"CardResultExpire", "0312", "******"},
      {"CARDEXPY", "03", "******"},
      {"CARDEXPM", "12", "******"},
      // Card numbers: the first 6 and the last 4 at most.
      {"CARDNUMBER", "4111111111111111", "411111******1111"},
      {"CardResultNumber", "4111111111111111", "411111******1111"},
      {"OCBNUMBER", "9430123456789012", "943012******9012"},
      {"OcbCardnum", "9430123456789012", "943012******9012"},
      {"OCBcardnumber", "9430123456789012", "943012******9012"},
      {"CardNumber", "4111111111111", "411111***1111"},
      {"CardNumber", "411111111111", "************"},
      {"CardNumber", "41111", "*****"},
      // Items of MerchantReserved lines by their own names.
      {"MERCHANTRESERVED3",
       "PayMethod=Card&PayOption=OCBpay&OcbCardnum=9430123456789012&OcbPasswd=1234&OCBCardType=1",
       "PayMethod=Card&PayOption=OCBpay&OcbCardnum=943012******9012&OcbPasswd=******&"
       "OCBCardType=1"},
      {"MerchantReserved3", "BillKey=BK1&CardPass=12&CardKind=01",
       "BillKey=******&CardPass=******&CardKind=01"},
      {"MerchantReserved1", "OcbPasswd=1234", "OcbPasswd=******"},
      {"MerchantReserved2", "Price1=1&regnumber=8001011234567", "Price1=1&regnumber=******"},
      {"MERCHANTRESERVED", "CAVV=abc", "CAVV=******"},
      {"ESCROW MSG", "buyername=kim&bankaccount=123456", "buyername=kim&bankaccount=******"},
      {"MerchantReserved3", "free text &price=1", "free text &price=1"},
      // A piece without "=" belongs to the value before it: a secret is masked whole.
      {"MerchantReserved3", "PayMethod=Card&OcbPasswd=pw&SECRETOCBTAIL&OCBCardType=1",
       "PayMethod=Card&OcbPasswd=******&OCBCardType=1"},
      {"MerchantReserved3", "OcbCardnum=9400123412341234&tail&Price2=0",
       "OcbCardnum=940012***********tail&Price2=0"},
      {"MerchantReserved3", "Passwd=&x", "Passwd=******"},
      // Nothing to hide in an empty value; the log then shows that it was empty.
      {"KEYPW", "", ""},
      {"CardNumber", "", ""},
      // Clear and sealed fields, and what a message says of itself, stay.
      {"SessionKey", "c2Vzc2lvbg==\n", "c2Vzc2lvbg==\n"},
      {"CardQuota", "00", "00"},
      {"PRICE", "1000", "1000"},
      {"CashReceiptPrice", "1000", "1000"},
      {"TelmarCash", "PayIt", "PayIt"},
      {"Tail", "U0lH", "U0lH"},
      // A name no field row declares is masked, near-misses and list items included.
      {"Passwd2", "x", "******"},
      {"dlvname", "kim", "******"},
      {"MerchantReserved3", "free text & more=1", "free text & more=******"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RedactedValue(c.name, c.value), c.shown) << c.name << " " << c.value;
}

TEST(RedactedMessage, HeaderFormMasksTheValuesOfSecretAndUndeclaredItems) {
  const std::string request =
      "TelmarCash: PayIt\r\n"
      "SessionKey: QUJD\nREVG\n\r\n"
      "Encrypted: R0hJ\n\r\n"
      "MerchantReserved2: Passwd=1\r\n"
      "MerchantReserved3: PayMethod=Card&OcbPasswd=4321&OCBCardType=1\r\n"
      "Tail: U0lH\n\r\n";
  EXPECT_EQ(RedactedMessage(request),
            "TelmarCash: PayIt\r\n"
            "SessionKey: QUJD\nREVG\n\r\n"
            "Encrypted: R0hJ\n\r\n"
            "MerchantReserved2: Passwd=******\r\n"
            "MerchantReserved3: PayMethod=Card&OcbPasswd=******&OCBCardType=1\r\n"
            "Tail: U0lH\n\r\n");

  const std::string decrypted =
      "ResultCode: 00\r\nCardResultNumber: 4111111111111111\r\nCardAuthCode: 12345678\r\n"
      "Passwd:9876\r\nCardPass: \r\nAuthField1:  8001011234567\r\nCardResultExpire: 0312\r\n"
      "NewItem: 42";
  EXPECT_EQ(RedactedMessage(decrypted),
            "ResultCode: 00\r\nCardResultNumber: 411111******1111\r\nCardAuthCode: 12345678\r\n"
            "Passwd:******\r\nCardPass: \r\nAuthField1:  ******\r\nCardResultExpire: ******\r\n"
            "NewItem: ******");
}

TEST(RedactedMessage, NoLineBreakHidesASecretItem) {
  // Bare LF, bare CR at a line's end, no line end at all: the item is still found.
  EXPECT_EQ(RedactedMessage("ResultCode: 00\nCardPass: 12\n"),
            "ResultCode: 00\nCardPass: ******\n");
  EXPECT_EQ(RedactedMessage("CardPass: 12\r"), "CardPass: ******\r");
  EXPECT_EQ(RedactedMessage("OcbPasswd: 1234"), "OcbPasswd: ******");
  EXPECT_EQ(RedactedMessage(""), "");
}

TEST(RedactedMessage, OneLineForms) {
  struct Case {
    std::string_view type, message, shown;
  };
  const Case cases[] = {
      {"ocbquery", "1000:shop:9430123456789012", "1000:shop:943012******9012"},
      {"OCBQUERY", "00:9430123456789012:000150:OK", "00:943012******9012:000150:OK"},
      {"ocbquery", "1000:shop:9430", "1000:shop:****"},
      {"ocbquery", "1000:shop", "1000:shop"},
      {"ocbquery", "99::0:Bad query", "99::0:Bad query"},
      // The escrow text is sealed under a fixed key, as good as clear to any reader.
      {"escrow", "0068PG4010CcmMwZWFsZWQ=\n", "0068PG4010C******"},
      {"escrow", "PG4010C0000|Escrow notice accepted", "PG4010C0000|Escrow notice accepted"},
      {"escrow", "error", "error"},
      // A header form whatever it holds when the type is another: "1000" names no field.
      {"securepay", "1000:shop:9430123456789012", "1000:******"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RedactedMessage(c.message, FindActionType(c.type)->form), c.shown) << c.message;
}

}  // namespace
}  // namespace orv
