// Reply parsing: moves the items of the gateway's reply into the result fields.
#pragma once

#include "fields.h"
#include "message_form.h"

namespace orv {

// The items of one action type's header-form reply beyond those of every type (its row's reply).
struct ReplyKind;
extern const ReplyKind kHeaderReply, kConfirmReply, kRepayReply, kReceiptReply,
    kBillingRegistrationReply;

// Reads `replyMessage` and `decryptedReply`, in `form`, into the result fields and
// `extraResults` (refilled from its first entry); a header-form reply also carries the items of
// `kind`. Any bytes are accepted;
// an item that is absent empties its field, and a reply of unexpected form gives empty or
// partial results. The OCB point query consumes `replyMessage`: afterwards it holds the text
// after the last ":".
void ParseReply(TransactionFields& fields, MessageForm form, const ReplyKind& kind);

}  // namespace orv
