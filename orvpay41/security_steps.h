// The driver's message security steps: the operations of security.h applied to one
// transaction's fields, with the keys of key_store.h. Thread-safety as in security.h.
#pragma once

#include <string_view>

#include "fields.h"
#include "key_store.h"
#include "security.h"

namespace orv {

// Seals the plain block for the gateway into fields.sessionkey and fields.encrypted.
int EncryptRequestData(TransactionFields& fields, std::string_view plainBlock);

// fields.encrypted := the escrow cipher text of fields.escrowmsg.
int EncryptEscrowMessage(TransactionFields& fields);

// Signs fields.requestMessage into fields.signature and appends "Tail: " + signature + CR LF
// to the message. 9120 leaves both unchanged.
int SignRequestMessage(TransactionFields& fields);

// Checks fields.replyMessage against its Tail item with the gateway key. 9121.
int CheckReplySignature(const TransactionFields& fields);

// Opens the Encrypted and SessionKey items of fields.replyMessage into fields.decryptedReply.
int DecryptReply(TransactionFields& fields);

}  // namespace orv
