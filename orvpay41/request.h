// Request messages: the bytes of everything the module sends to the payment gateway.
// Field values go into the messages as they stand: nothing is escaped or quoted, and Base64
// values keep their LF line breaks, so such a header line ends LF CR LF.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fields.h"
#include "message_form.h"

namespace orv {

// The header-form request of one action type (its row's request), with the plain block it
// seals when the type has one of its own. nullptr stands for a type without one.
struct RequestKind;
extern const RequestKind kCancelRequest, kConfirmRequest, kCaptureRequest, kRepayRequest,
    kRealBillRequest, kAuthRequest, kFormauthRequest, kSecurepayRequest, kReceiptRequest,
    kFormpayRequest;

// What a pay method decides of a request (its pay method row's request): the plain block
// formpay and receipt seal, a formpay's MerchantReserved3 and its pay option.
struct PayMethodRequest;
extern const PayMethodRequest kNoPayMethodRequest, kCardRequest, kOrvcardRequest, kCmsRequest,
    kVBankRequest, kHppRequest, kOcbPointRequest, kCashRequest;

// The parts of the action type's row and the pay method's row that decide a request.
struct RequestParts {
  MessageForm form;
  const RequestKind* request;  // the header-form request; nullptr for the other forms
  const PayMethodRequest* payMethod;
};

// Puts the request of `parts.form` into `requestMessage`, replacing what it held: the
// header-form request (to be signed by the caller), the OCB point query or the escrow notice.
// A header form without a request gives the empty message, an escrow type outside the code
// table the message "error". Composing also changes fields the script can read back: `uid` for
// some types, and the CRs of `sessionkey` and `encrypted` for the types that forward data
// sealed elsewhere.
void MakeRequestMessage(TransactionFields& fields, const RequestParts& parts);

// The plain text that EncryptRequestData seals: the request's own block, else the pay
// method's. Empty for a pay method without payment data: the caller must not send such a
// request as sealed.
std::string MakePlainBlock(const TransactionFields& fields, const RequestParts& parts);

// Where a message holds a value, which decides the bytes that would let the value reach
// beyond its item.
enum class Placement {
  Line,      // the value of a "Name: value" line, or the text after "Ack:"
  ListItem,  // the value of a name=value item in a list joined by "&" (MerchantReserved3)
  Field,     // a field of the OCB query "1000:<mid>:<card number>"
};

struct WrittenField {
  FieldMember member;
  Placement placement;
};

// The members whose values MakeRequestMessage writes for `parts`, those of MakePlainBlock when
// `withPlainBlock`, and those of the Ack and the network cancel, each with its place; a member
// may appear more than once.
std::vector<WrittenField> RequestFields(const TransactionFields& fields, const RequestParts& parts,
                                        bool withPlainBlock);

// "Ack:" and the transaction identifier, no line end.
std::string MakeAckMessage(std::string_view tid);

// Signs `text`; returns 1 and fills `signature` (Base64 text), or returns a failure code.
using TextSigner = std::function<int(std::string_view text, std::string& signature)>;

// The network cancel of the transaction `tid` of the merchant `mid`, its Tail line signed by
// `sign`, or "TAIL" when signing fails.
std::string MakeNetCancelMessage(std::string_view mid, std::string_view tid,
                                 const TextSigner& sign);

}  // namespace orv
