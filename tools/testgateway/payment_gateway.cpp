#include "payment_gateway.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "base/base.h"
#include "orvpay41/text.h"

namespace testgw {

namespace {

using orv::EvpPkeyPtr;
using base::Format;

// One row of the price table; ScenarioOf searches it by price and PriceOf searches it by scenario.
struct ScenarioPrice {
  Scenario scenario;
  std::string_view price;
};

// Any price not listed here, "1000" or "5000" for example, maps to Scenario::Approve.
constexpr std::array kScenarioPrices = {
    ScenarioPrice{Scenario::Decline, "9001"},
    ScenarioPrice{Scenario::WrongEcho, "9002"},
    ScenarioPrice{Scenario::NoEcho, "9003"},
    ScenarioPrice{Scenario::ResetAfterReply, "9004"},
    ScenarioPrice{Scenario::CloseWithoutReply, "9005"},
    ScenarioPrice{Scenario::BadSignature, "9006"},
    ScenarioPrice{Scenario::Undecryptable, "9007"},
};
// PriceOf returns this for Approve and for any scenario without a row.
constexpr std::string_view kApprovedPrice = "1000";

// Echoed replaces a longer reserved value with an empty one instead of cutting it.
constexpr size_t kMaxEchoedReserved = 256;  // the reply's sealed block must stay under 1 KB
// After 16 seals that each contain "Tail", SignedReply uses the last one anyway.
constexpr int kResealAttempts = 16;

// Only these message codes are accepted after the 4-digit length prefix; any other code gets
// ERROR9999.
constexpr std::string_view kEscrowCodes[] = {"PG4010C", "PG4020U", "PG4030C", "PG4040U"};
constexpr size_t kEscrowLengthDigits = 4;
constexpr size_t kEscrowCodeSize = 7;

// Each call reads the clock again; the 32-byte buffer is ample for "%Y%m%d" (8 characters) and
// "%H%M%S" (6).
std::string Stamp(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// Returns null both when the file cannot be opened and when it holds no PEM key of the asked kind.
EvpPkeyPtr ReadKey(const std::string& path, bool isPublic) {
  const orv::Bio file(BIO_new_file(path.c_str(), "r"));
  if (!file) return nullptr;
  return EvpPkeyPtr(isPublic ? PEM_read_bio_PUBKEY(file.get(), nullptr, nullptr, nullptr)
                             : PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
}

// A JSON string: quotes, backslashes and every byte outside printable ASCII escaped.
std::string Json(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      quoted += Format("\\u%04x", byte);
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A strict reader of the name=value lists in MerchantReserved3 (items joined by "&", each
// name up to its first "="): a list that names an item twice could let one value stand in
// for another, whichever of the two a reader takes.
bool NamesAListItemTwice(std::string_view list) {
  // Text without any "=" is free text and is never a duplicate.
  if (list.find('=') == std::string_view::npos) return false;  // free text, not a list
  std::vector<std::string_view> names;
  while (true) {
    // Example: "a=1&b=2&a=3" collects "a", then "b", then finds "a" again and returns true. An
    // item without "=" is its own name, so "x&&" has two empty names and returns true.
    const size_t end = list.find('&');
    const std::string_view item = list.substr(0, end);
    const std::string_view name = item.substr(0, item.find('='));
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    names.push_back(name);
    if (end == std::string_view::npos) return false;
    list.remove_prefix(end + 1);
  }
}

// Values over kMaxEchoedReserved bytes are echoed as empty.
std::string Echoed(const std::string& value) {
  return value.size() <= kMaxEchoedReserved ? value : "";
}

}  // namespace

// Header-form items in order. A careful reader: a request is read by lines (LF, with or
// without CR), an item starts where a line starts with its name and a colon, and a line ended
// by LF alone may continue into lines without a colon (Base64 values). A request that names an
// item twice is refused whole, so that no value can stand in for another.
struct PaymentGateway::Items {
  // Only a line whose predecessor ended in a bare LF can continue an item; a colon-less line after
  // CRLF, or at the start, is dropped. Example: "Encrypted: AB\nCD\r\nTail: x" gives Encrypted
  // "AB\nCD" and Tail "x".
  static std::optional<Items> Parse(std::string_view text) {
    Items items;
    bool continues = false;  // the last line ended by LF alone
    while (!text.empty()) {
      const size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      // Only a CR right before the LF is stripped; a CR elsewhere stays part of the value.
      const bool crlf = line.ends_with('\r');
      if (crlf) line.remove_suffix(1);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        const std::string_view name = line.substr(0, colon);
        // Has ignores case, so "mid" and "MID" in one request count as a duplicate and refuse it
        // whole.
        if (items.Has(name)) return std::nullopt;
        std::string_view value = line.substr(colon + 1);
        // Only one space after the colon is removed; further spaces stay in the value.
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        items.list.emplace_back(name, value);
      } else if (continues && !items.list.empty()) {
        items.list.back().second.append("\n").append(line);
      }
      // A last line with no LF never lets the next line continue it, and with no next line this
      // has no effect.
      continues = !crlf && end != std::string_view::npos;
    }
    return items;
  }

  bool Has(std::string_view name) const {
    for (const auto& item : list)
      if (base::EqualsNoCase(item.first, name)) return true;
    return false;
  }

  // Unlike Has, this matches case exactly, and a missing item reads as "", which later checks
  // treat as absent.
  std::string operator[](std::string_view name) const {
    for (const auto& [itemName, value] : list)
      if (itemName == name) return value;
    return {};
  }

  // Returns *this so replies can be built in one chain.
  Items& Add(std::string name, std::string value) {
    list.emplace_back(std::move(name), std::move(value));
    return *this;
  }

  // Ends every item with CRLF, so Parse reads the output back with no continuation lines.
  std::string Text() const {
    std::string text;
    for (const auto& [name, value] : list) text += name + ": " + value + "\r\n";
    return text;
  }

  // Kept in request order; Text writes the items out in this order.
  std::vector<std::pair<std::string, std::string>> list;
};

std::string PriceOf(Scenario scenario) {
  for (const ScenarioPrice& row : kScenarioPrices)
    if (row.scenario == scenario) return std::string(row.price);
  return std::string(kApprovedPrice);
}

// Matches the price text exactly: "9001.00" or " 9001" is approved.
Scenario ScenarioOf(std::string_view price) {
  for (const ScenarioPrice& row : kScenarioPrices)
    if (row.price == price) return row.scenario;
  return Scenario::Approve;
}

// Without a private key the gateway can neither sign nor open sealed data, so the constructor
// throws instead of serving.
PaymentGateway::PaymentGateway(const std::string& keyDirectory, ExchangeObserver observer)
    : keyDirectory_(keyDirectory),
      privateKey_(ReadKey(keyDirectory + "/gateway/pgpriv.pem", false)),
      observer_(std::move(observer)) {
  if (!privateKey_)
    throw std::runtime_error("payment gateway: no private key in " + keyDirectory +
                             "/gateway/pgpriv.pem (orvkeys gateway " + keyDirectory +
                             " makes one)");
}

// "a" appends to the file and "e" sets close-on-exec. The lock keeps the swap from overlapping a
// Record call.
void PaymentGateway::KeepLedger(const std::string& path) {
  std::lock_guard lock(mutex_);
  ledgerFile_.reset(std::fopen(path.c_str(), "ae"));
  if (!ledgerFile_) throw std::runtime_error("cannot open the ledger " + path);
}

// Callers must already hold mutex_. Without a ledger file this does nothing, and each line is
// flushed as soon as it is written.
void PaymentGateway::Record(const std::string& line) {
  if (!ledgerFile_) return;
  std::fprintf(ledgerFile_.get(), "%s\n", line.c_str());
  std::fflush(ledgerFile_.get());
}

// The observer sees the exchange after Serve has filled it and before it is stored, and it runs
// without mutex_ held.
Answer PaymentGateway::operator()(const Request& request) {
  Exchange exchange;
  exchange.port = request.port;
  exchange.connection = request.connection;
  Answer answer = Serve(request, exchange);
  if (observer_) observer_(exchange);
  std::lock_guard lock(mutex_);
  exchanges_.push_back(std::move(exchange));
  return answer;
}

// Returns a copy, so callers can read it without holding the lock.
std::vector<Exchange> PaymentGateway::Exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

// Filters a fresh copy, so moving out of it leaves exchanges_ unchanged.
std::vector<Exchange> PaymentGateway::ExchangesOf(std::string_view kind) const {
  std::vector<Exchange> found;
  for (Exchange& exchange : Exchanges())
    if (exchange.kind == kind) found.push_back(std::move(exchange));
  return found;
}

std::optional<Standing> PaymentGateway::StandingOf(const std::string& tid) const {
  std::lock_guard lock(mutex_);
  const auto it = ledger_.find(tid);
  return it == ledger_.end() ? std::nullopt : std::optional(it->second);
}

// Ports are checked first, so an "Ack:" body sent to 9200 or 36000 is not taken as an
// acknowledgement.
Answer PaymentGateway::Serve(const Request& request, Exchange& exchange) {
  if (request.port == 9200) return OcbQuery(request, exchange);
  if (request.port == 36000) return Escrow(request, exchange);
  if (request.body.starts_with("Ack:")) return Acknowledgement(request, exchange);
  return HeaderForm(request, exchange);
}

// Every header-form request is signed: the Tail line is its last, and covers every byte
// before it.
Answer PaymentGateway::HeaderForm(const Request& request, Exchange& exchange) {
  // A request that names an item twice gets a signed, unsealed refusal without a TID, because none
  // of its items can be trusted.
  const std::string_view body = request.body;
  const std::optional<Items> parsed = Items::Parse(body);
  if (!parsed) {
    exchange.resultCode = kRefused;
    return Reply(SignedReply(Items()
                                 .Add("ResultCode", exchange.resultCode)
                                 .Add("ResultMsg", "Request names an item twice"),
                             nullptr, nullptr, false));
  }
  const Items& items = *parsed;
  exchange.kind = items["TelmarCash"];
  exchange.mid = items["MID"];
  exchange.tid = items["TID"];
  EVP_PKEY* merchant = MerchantKey(exchange.mid);
  // The last "Tail: " counts only when it starts the body or follows a CRLF. The signature covers
  // every byte before it. An unknown merchant, or no Tail, leaves signatureVerified false.
  const size_t tail = body.rfind("Tail: ");
  if (merchant != nullptr && tail != std::string_view::npos &&
      (tail == 0 || body.substr(tail - 2, 2) == "\r\n")) {
    const std::string signature = items["Tail"];
    exchange.signatureVerified =
        orv::VerifySignature(merchant, body.substr(0, tail), signature) == 1;
  }

  Items reply;
  if (!exchange.signatureVerified) {
    exchange.resultCode = kRefused;
    reply.Add("ResultCode", exchange.resultCode)
        .Add("ResultMsg", "Request signature does not verify")
        .Add("TID", exchange.tid);
    // When the merchant's key is known, the refusal also seals its own clear items for that
    // merchant.
    return Reply(SignedReply(reply, &reply, merchant, false));
  }
  if (exchange.kind == "PayIt" || exchange.kind == "RePay" || exchange.kind == "ReqRealBill")
    return Payment(request, items, exchange);
  return LedgerRequest(exchange);
}

// The checks run in order: open the sealed block, reject duplicates in it, reject duplicates in
// MerchantReserved3, and only then pick the scenario. The price comes from the clear items, not
// the sealed block.
Answer PaymentGateway::Payment(const Request& request, const Items& items, Exchange& exchange) {
  EVP_PKEY* merchant = MerchantKey(exchange.mid);
  Items reply;
  if (orv::OpenSealedRequest(privateKey_.get(), items["SessionKey"], items["Encrypted"],
                             exchange.plainBlock) != 1) {
    exchange.resultCode = kRefused;
    reply.Add("ResultCode", exchange.resultCode)
        .Add("ResultMsg", "Sealed data cannot be opened")
        .Add("TID", exchange.tid);
    return Reply(SignedReply(reply, &reply, merchant, false));
  }
  const std::optional<Items> parsedPlain = Items::Parse(exchange.plainBlock);
  if (!parsedPlain) {
    exchange.resultCode = kRefused;
    reply.Add("ResultCode", exchange.resultCode)
        .Add("ResultMsg", "Sealed data names an item twice")
        .Add("TID", exchange.tid);
    return Reply(SignedReply(reply, &reply, merchant, false));
  }
  if (NamesAListItemTwice(items["MerchantReserved3"])) {
    exchange.resultCode = kRefused;
    reply.Add("ResultCode", exchange.resultCode)
        .Add("ResultMsg", "MerchantReserved3 names an item twice")
        .Add("TID", exchange.tid);
    return Reply(SignedReply(reply, &reply, merchant, false));
  }
  const Items& plain = *parsedPlain;
  const Scenario scenario = ScenarioOf(items["Price"]);
  exchange.scenario = scenario;
  const bool approved = scenario != Scenario::Decline;
  exchange.resultCode = approved ? kApproved : kDeclined;
  // Approvals take the next counter value, such as "00000001"; declines carry "ERROR".
  const std::string authCode = approved ? NextAuthCode() : "ERROR";
  const std::string resultMsg = approved ? "Approved" : "Declined";

  Items sealed;
  sealed.Add("ResultCode", exchange.resultCode).Add("ResultMsg", resultMsg);
  // Card result items appear only when the sealed block held a CardNumber.
  if (!plain["CardNumber"].empty()) {
    sealed.Add("CardResultCode", "01")
        .Add("CardResultQuota", plain["CardQuota"])
        .Add("CardResultNumber", plain["CardNumber"])
        .Add("CardResultExpire", plain["CardExpire"]);
  }
  sealed.Add("CardAuthCode", authCode);
  std::string reserved1 = "PGauthdate=" + Stamp("%Y%m%d") + "&PGauthtime=" + Stamp("%H%M%S");
  if (exchange.kind == "RePay")
    reserved1 += "&TID_org=" + plain["OldTID"] + "&PR_remains=0&flg_partcancel=1&cnt_partcancel=1";
  // Any non-empty CR_Price adds Rcash_noappl, carrying the auth code.
  if (!items["CR_Price"].empty()) reserved1 += "&Rcash_noappl=" + authCode;
  sealed.Add("MerchantReserved1", reserved1)
      .Add("MerchantReserved2", Echoed(items["MerchantReserved2"]));
  // A billing registration (a PayIt on the billing port) answers with the billing key.
  const bool registersBilling = exchange.kind == "PayIt" && request.port == 9400;
  sealed.Add("MerchantReserved3",
             registersBilling ? "BillKey=BK" + authCode + "&CardPass=" + plain["AuthField2"] +
                                    "&CardKind=01"
                              : Echoed(items["MerchantReserved3"]));
  sealed.Add("EventFlag", "0");

  reply.Add("ResultCode", exchange.resultCode).Add("ResultMsg", resultMsg).Add("TID", exchange.tid);
  if (approved)
    reply.Add("MerchantReserved", "PayMethod[" + items["PayMethod"] + "], CardAuthCode[" +
                                      authCode + "], Detailcode[0412], CardCode[01], ");
  // Undecryptable seals the reply for the gateway's own key, so the merchant cannot open it but
  // the signature still verifies.
  EVP_PKEY* sealFor = scenario == Scenario::Undecryptable ? privateKey_.get() : merchant;
  const std::string text =
      SignedReply(reply, &sealed, sealFor, scenario == Scenario::BadSignature);

  // An Ack is awaited only for an approval whose clear Ack item is exactly "1".
  const bool awaitsAck = approved && items["Ack"] == "1";
  {
    std::lock_guard lock(mutex_);
    if (approved) {
      // The approval is recorded even for scenarios that close or reset before the merchant sees
      // it, so these TIDs stay Approved until they are cancelled.
      ledger_[exchange.tid] = Standing::Approved;
      Record("{\"event\":\"approval\",\"tid\":" + Json(exchange.tid) + ",\"mid\":" +
             Json(exchange.mid) + ",\"price\":" + Json(items["Price"]) + "}");
    }
    // Keyed by connection, so a later payment on the same connection replaces the awaited Ack.
    // ResetAfterReply registers none, so a later Ack for it is met with silence.
    if (awaitsAck && scenario != Scenario::ResetAfterReply)
      pendingAcks_[request.connection] = {exchange.tid, scenario};
  }
  // The result code is cleared so the exchange shows no result, because the merchant never
  // receives one.
  if (scenario == Scenario::CloseWithoutReply) {
    exchange.resultCode.clear();
    return Silence(Then::Close);
  }
  if (!awaitsAck) return Reply(text);
  // ReadNext keeps the connection open for the Ack, which Acknowledgement matches by connection.
  return Reply(text, scenario == Scenario::ResetAfterReply ? Then::Reset : Then::ReadNext);
}

// Cancel, confirm, capture and network cancel: what they find in the ledger.
Answer PaymentGateway::LedgerRequest(Exchange& exchange) {
  std::optional<Standing> standing;
  std::string resultMsg;
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    const auto it = ledger_.find(exchange.tid);
    if (it != ledger_.end()) standing = it->second;
    // A second cancel of the same TID finds it Cancelled and answers "No such transaction".
    const bool open = standing && *standing != Standing::Cancelled;
    const bool cancels = exchange.kind == "ReqCancel" || exchange.kind == "TXNetCancel";
    // A network cancel withdraws an approval whether or not its Ack arrived: the merchant
    // sends one when it cannot tell.
    if (cancels) {
      if (open) {
        // `it` is valid here because open implies the TID was found.
        it->second = Standing::Cancelled;
        done = true;
        resultMsg = "Cancelled";
      }
      Record("{\"event\":\"cancel\",\"kind\":" + Json(exchange.kind) + ",\"tid\":" +
             Json(exchange.tid) + ",\"outcome\":\"" +
             (done ? "cancelled" : "no such transaction") + "\"}");
    } else if (exchange.kind == "ReqCapture" && open) {
      // A capture leaves the standing unchanged, so a captured TID can still be cancelled.
      done = true;
      resultMsg = "Captured";
    } else if (exchange.kind == "ReqConfirm" && standing) {
      // A confirm answers for any known TID, including a cancelled one.
      done = true;
      // The module keeps what stands before the comma.
      resultMsg = std::string(*standing == Standing::Approved       ? "Approved"
                              : *standing == Standing::Acknowledged ? "Acknowledged"
                                                                    : "Cancelled") +
                  "," + Stamp("%Y%m%d");
    }
  }
  // Kinds not handled above, and TIDs that are unknown, all end here as kNoSuchTransaction.
  exchange.resultCode = done ? kApproved : kNoSuchTransaction;
  Items reply;
  reply.Add("ResultCode", exchange.resultCode)
      .Add("ResultMsg", done ? resultMsg : "No such transaction")
      .Add("TID", exchange.tid);
  if (done && exchange.kind == "ReqCancel")
    reply.Add("MerchantReserved",
              "PGcanceldate=" + Stamp("%Y%m%d") + "&PGcanceltime=" + Stamp("%H%M%S"));
  // Ledger replies are signed but never sealed.
  return Reply(SignedReply(reply, nullptr, nullptr, false));
}

Answer PaymentGateway::Acknowledgement(const Request& request, Exchange& exchange) {
  exchange.kind = "Ack";
  // The TID is everything after "Ack:", including any trailing bytes.
  exchange.tid = request.body.substr(4);
  std::optional<PendingAck> pending;
  {
    std::lock_guard lock(mutex_);
    const auto it = pendingAcks_.find(request.connection);
    if (it != pendingAcks_.end()) {
      pending = it->second;
      // The entry is taken out before any reply, so each awaited Ack is answered at most once.
      pendingAcks_.erase(it);
    }
  }
  // With nothing awaited, or under NoEcho, the connection closes without a reply.
  if (!pending || pending->scenario == Scenario::NoEcho) return Silence(Then::Close);
  exchange.scenario = pending->scenario;
  std::string echo = request.body;
  if (pending->scenario == Scenario::WrongEcho) {
    // Flips the last byte ('0' becomes '1', anything else becomes '0'). The standing stays
    // Approved. The body holds at least "Ack:", so back() exists.
    echo.back() = echo.back() == '0' ? '1' : '0';
  } else if (pending->tid == exchange.tid) {
    std::lock_guard lock(mutex_);
    // A withdrawn approval cannot be confirmed any more: no echo.
    const bool withdrawn = ledger_[exchange.tid] == Standing::Cancelled;
    Record("{\"event\":\"ack\",\"tid\":" + Json(exchange.tid) + ",\"outcome\":\"" +
           (withdrawn ? "refused" : "acknowledged") + "\"}");
    // The Ack is still written to the ledger as refused before the connection closes.
    if (withdrawn) return Silence(Then::Close);
    ledger_[exchange.tid] = Standing::Acknowledged;
  }
  return Reply(echo);
}

// "1000:<mid>:<ocb card number>", answered "<code>:<card>:<points>:<message>".
Answer PaymentGateway::OcbQuery(const Request& request, Exchange& exchange) {
  // Example: "1000:M123:5555" sets mid "M123" and is answered "00:5555:000150:OK"; the points are
  // always 000150.
  exchange.kind = "OcbQuery";
  const std::string& body = request.body;
  const size_t first = body.find(':');
  const size_t second = first == std::string::npos ? first : body.find(':', first + 1);
  // With no colon, substr takes the whole body; so even a bare "1000" fails on the missing second
  // colon.
  if (body.substr(0, first) != "1000" || second == std::string::npos) {
    exchange.resultCode = "99";
    return Reply("99::0:Bad query");
  }
  exchange.mid = body.substr(first + 1, second - first - 1);
  exchange.resultCode = kApproved;
  return Reply("00:" + body.substr(second + 1) + ":000150:OK");
}

// "%04d" length, a 7-character message code, the RC4 text; answered
// "<code><4-digit result>|<message>".
Answer PaymentGateway::Escrow(const Request& request, Exchange& exchange) {
  // Example: "0011PG4010Cabcd" has a prefix of 11 matching the 7-character code plus "abcd", and
  // is answered "PG4010C0000|Escrow notice accepted".
  exchange.kind = "Escrow";
  const std::string& body = request.body;
  const std::string_view rest =
      std::string_view(body).substr(std::min(body.size(), kEscrowLengthDigits));
  const std::string code(rest.substr(0, kEscrowCodeSize));
  bool known = false;
  for (std::string_view escrowCode : kEscrowCodes) known = known || code == escrowCode;
  if (!known || orv::AsciiToInt(body.substr(0, kEscrowLengthDigits)) !=
                    static_cast<int>(rest.size())) {
    exchange.resultCode = "9999";
    return Reply("ERROR9999|Unknown escrow notice");
  }
  exchange.resultCode = "0000";
  return Reply(code + "0000|Escrow notice accepted");
}

// The items, the sealed block (when given and a key to seal it for is known) as SessionKey and
// Encrypted, and the Tail line signed with the gateway's key. `tamper` signs other bytes.
std::string PaymentGateway::SignedReply(const Items& clear, const Items* sealed,
                                        EVP_PKEY* sealFor, bool tamper) const {
  // The signature covers the clear items plus SessionKey and Encrypted. With `tamper` it covers
  // the text plus "tampered", so the Tail cannot match the bytes sent.
  std::string text = clear.Text();
  if (sealed != nullptr && sealFor != nullptr) {
    // The module's check signs only what stands before the first "Tail": random Base64 must
    // not contain one.
    std::string sessionKey, encrypted;
    // Reseals until sealing succeeds and neither Base64 value contains "Tail".
    for (int attempt = 0; attempt < kResealAttempts; ++attempt) {
      if (orv::SealRequestData(sealFor, sealed->Text(), sessionKey, encrypted) == 1 &&
          sessionKey.find("Tail") == std::string::npos &&
          encrypted.find("Tail") == std::string::npos)
        break;
    }
    text += "SessionKey: " + sessionKey + "\r\nEncrypted: " + encrypted + "\r\n";
  }
  std::string signature;
  orv::SignText(privateKey_.get(), tamper ? text + "tampered" : text, signature);
  return text + "Tail: " + signature + "\r\n";
}

// An unsafe MID returns null without touching the cache. A null cache entry is read again on each
// call, so a key added later is picked up. The pointer stays owned by merchantKeys_.
EVP_PKEY* PaymentGateway::MerchantKey(const std::string& mid) {
  if (!orv::IsSafeMerchantId(mid)) return nullptr;
  std::lock_guard lock(mutex_);
  EvpPkeyPtr& key = merchantKeys_[mid];
  if (!key) key = ReadKey(keyDirectory_ + "/gateway/" + mid + "/mpub.pem", true);
  return key.get();
}

// Zero-padded to 8 digits under the lock, so concurrent approvals never share a code.
std::string PaymentGateway::NextAuthCode() {
  std::lock_guard lock(mutex_);
  return Format("%08d", ++approvals_);
}

}  // namespace testgw
