// Redaction: what the transaction log may show of request and reply data. Secrets and personal
// data never reach the log in clear, whatever the debug switch: every dump of fields or
// messages goes through RedactedValue or RedactedMessage. What goes over the wire is never
// redacted.
//
// The rules, by item or dump label name (compared without regard to case):
//   card numbers (CardNumber, CardResultNumber, OcbCardnum, OCBcardnumber, the dump label
//   OCBNUMBER): the first 6 and the last 4 digits, every byte between them as "*"; a value of
//   fewer than 13 bytes, too short for that to hide anything, is all "*".
//   masked whole as "******": the key phrase (KEYPW), passwords (Passwd, OcbPasswd, CardPass),
//   AuthField1 to AuthField3, CAVV, XID, billing keys (BillKey), resident and business
//   registration numbers (RegNumber, reg_num, CashReceiptRegNum, hregnumber, CMSSerial, which
//   carries RegNumber in a CMS request), bank accounts (BankAccount, CMSBankAccount) and card
//   expiry (CardExpire, CardResultExpire, CARDEXPY, CARDEXPM).
//   MerchantReserved, MerchantReserved1 to 3 and the escrow message: lists of name=value items
//   joined by "&", each item redacted by its own name; a piece without "=" belongs to the
//   value before it (a secret is masked whole, whatever follows it).
// An empty value stays empty. Every other value, sealed items (SessionKey, Encrypted) and
// signatures included, stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// The value of item or dump label `name` as a log dump shows it.
std::string RedactedValue(std::string_view name, std::string_view value);

// How a message is laid out, which decides where its secrets are.
enum class MessageForm {
  Header,    // "Name: value" lines
  OcbQuery,  // "1000:<mid>:<card number>" and its answer "<code>:<card number>:<point>:..."
  Escrow,    // "<length><code><escrow message sealed under a fixed key>" and its answer
};

// A message or reply with every secret redacted by the rules above.
// Header form: the value of every item redacted by its name. Lines end at LF (a CR before it
// stays with the line), so no arrangement of line breaks lets a secret item pass under another
// item's name; bytes that are not redacted stay exactly as they are.
// OcbQuery form: the card number field masked as a card number.
// Escrow form: the sealed text masked whole, since its fixed key opens it for any reader; the
// length and the message code stay, and so does an answer (code, result and message).
std::string RedactedMessage(std::string_view message, MessageForm form = MessageForm::Header);

}  // namespace orv
