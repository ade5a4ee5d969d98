// Redaction: what the transaction log may show of request and reply data. Secrets and personal
// data never reach the log in clear, whatever the debug switch: every dump of fields or
// messages goes through RedactedValue or RedactedMessage. What goes over the wire is never
// redacted.
//
// What a value shows follows the secrecy of the field row that declares its item or dump
// label (field_rows.h), the name compared without regard to case:
//   secret: masked whole as "******";
//   card number: the first 6 and the last 4 digits, every byte between them as "*"; a value
//   of fewer than 13 bytes, too short for that to hide anything, is all "*";
//   item list (MerchantReserved, MerchantReserved1 to 3, the escrow message): name=value
//   items joined by "&", each redacted by its own name; a piece without "=" belongs to the
//   value before it (a secret is masked whole, whatever follows it);
//   clear and sealed (SessionKey, Encrypted): as it is, and so are the items a message
//   writes of itself (its head, Ack and Tail).
// A name no row declares is secret, so a field added without its row never shows in clear.
// An empty value stays empty.
#pragma once

#include <string>
#include <string_view>

#include "message_form.h"

namespace orv {

// The value of item or dump label `name` as a log dump shows it.
std::string RedactedValue(std::string_view name, std::string_view value);

// A message or reply with every secret redacted by the rules above.
// Header form: the value of every item redacted by its name. Lines end at LF (a CR before it
// stays with the line), so no arrangement of line breaks lets a secret item pass under another
// item's name; bytes that are not redacted stay exactly as they are.
// OcbQuery form: the card number field masked as a card number.
// Escrow form: the sealed text masked whole, since its fixed key opens it for any reader; the
// length and the message code stay, and so does an answer (code, result and message).
std::string RedactedMessage(std::string_view message, MessageForm form = MessageForm::Header);

}  // namespace orv
