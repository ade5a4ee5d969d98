/*
 * Provides parsing helpers for transaction logs and a PaymentWorld that stands up one merchant
 * against a local gateway. HeaderSize checks the fixed layout of a record header and extracts its
 * handle. ParseLog then walks the text record by record, cutting each at CR LF and flagging any
 * bytes that fit no record. PaymentWorld builds, in member order, the key directory, the gateway
 * on those keys, the server on 127.97.<block>.1 and then the merchant id and the server address.
 * Its constructor adds the merchant key, the log directory and the override file. Log reads every
 * matching log file and keeps only the records of one handle.
 */
#include "payment_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>

#include "base/base.h"
#include "security_steps.h"

namespace orv::test {

namespace fs = std::filesystem;

namespace {

// The level word is five bytes wide, so "INFO" carries a trailing blank.
constexpr size_t kLevelSize = 5;
constexpr size_t kStampSize = 23;  // YYYY:MM:DD-hh:mm:ss:mmm

bool IsDigits(std::string_view text) {
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // An empty text is not counted as digits.
  return !text.empty();
}

// The length of the record header at the start of `text` ("INFO  [stamp] <00001234> "), or 0.
size_t HeaderSize(std::string_view text, int& handle) {
  // substr clamps at the end, so a text too short for the header fails one of these comparisons
  // and yields 0.
  const std::string_view level = text.substr(0, kLevelSize);
  if (level != "INFO " && level != "DEBUG" && level != "ERROR") return 0;
  if (text.substr(kLevelSize, 2) != " [") return 0;
  const std::string_view stamp = text.substr(kLevelSize + 2, kStampSize);
  static constexpr std::string_view kShape = "dddd:dd:dd-dd:dd:dd:ddd";
  // A truncated text gives a shorter stamp, which is rejected here before the character loop.
  if (stamp.size() != kShape.size()) return 0;
  for (size_t i = 0; i < kShape.size(); ++i)
    if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(stamp[i]))
                         : stamp[i] != kShape[i])
      return 0;
  // The offset is 5 + 2 + 23 = 30, where "] <" must start.
  const size_t open = kLevelSize + 2 + kStampSize;
  if (text.substr(open, 3) != "] <") return 0;
  const size_t close = text.find("> ", open + 3);
  if (close == std::string_view::npos) return 0;
  std::string_view number = text.substr(open + 3, close - open - 3);
  const bool negative = number.starts_with('-');
  if (negative) number.remove_prefix(1);
  // The handle field is at least eight characters wide counting a minus sign: "<00001234>" parses
  // as 1234, and "<-0001234>" as -1234.
  const size_t minimumDigits = negative ? 7 : 8;
  if (!IsDigits(number) || number.size() < minimumDigits) return 0;
  handle = std::stoi(std::string(number)) * (negative ? -1 : 1);
  // This is the offset of the message: for an eight-digit handle it is 30 + 3 + 8 + 2 = 43.
  return close + 2;
}

// Shared by every world in the process, so no two transactions get the same handle; it is atomic
// because tests may run on several threads.
std::atomic<int> nextHandle = 1000;

}  // namespace

std::string PgidFor(const std::string& mid) {
  // "PG" plus padding zeros, so that mid and pgid total 20 bytes: an 8-byte mid gets ten zeros. A
  // mid of 18 bytes or more gets no padding at all.
  return "PG" + std::string(mid.size() < 18 ? 18 - mid.size() : 0, '0');
}

// A record is one line: its message holds no control byte, but for the three LFs that end
// an END line.
bool IsOneLine(std::string_view message) {
  // Only an END message may end in three LFs; they are cut off before the control-byte check.
  if (message.starts_with("END ") && message.ends_with(" \n\n\n")) message.remove_suffix(3);
  return std::none_of(message.begin(), message.end(), base::IsControlByte);
}

std::vector<LogRecord> ParseLog(std::string_view text, bool& wellFormed) {
  std::vector<LogRecord> records;
  wellFormed = true;
  size_t at = 0;
  while (at < text.size()) {
    LogRecord record;
    // HeaderSize fills record.handle as it parses; on failure the record is discarded anyway.
    const size_t header = HeaderSize(text.substr(at), record.handle);
    const size_t end = text.find("\r\n", at + header);
    // A bad header or a final record without CR LF stops parsing. The records read so far are
    // still returned, with wellFormed false.
    if (header == 0 || end == std::string_view::npos) {
      wellFormed = false;
      return records;
    }
    record.level = std::string(text.substr(at, kLevelSize));
    record.message = std::string(text.substr(at + header, end - at - header));
    // A bad message only clears the flag; parsing goes on with the next record.
    wellFormed = wellFormed && IsOneLine(record.message);
    records.push_back(std::move(record));
    // Skips the CR LF that ends the record.
    at = end + 2;
  }
  return records;
}

PaymentWorld::PaymentWorld(int block, const std::string& logDirectory)
    : gateway(keys.path()),
      server("127.97." + std::to_string(block) + ".1", gateway.AsHandler()),
      mid_(UniqueMerchantId("shop")),
      address_(server.Address()) {
  keys.AddMerchant(mid_, kKeyPhrase);
  if (logDirectory.empty()) {
    fs::create_directory(keys.path() + "log");
  } else {
    // With a link, the logs land in the caller's directory and outlive the world.
    fs::create_directory_symlink(logDirectory, keys.path() + "log");
  }
  // All four gateway addresses point at the one test server, so any fallback order still reaches
  // it.
  WriteFile(keys.path() + kGatewayOverrideFile,
            "primary = " + address_ + "\nfirst_backup = " + address_ +
                "\nsecond_backup = " + address_ + "\ntest = " + address_ + "\n");
}

std::unique_ptr<Transaction> PaymentWorld::NewTransaction(std::string_view type) const {
  // Post-increment on the atomic takes a handle and advances the counter in one step.
  auto transaction = std::make_unique<Transaction>(nextHandle++);
  transaction->fields.moduleDirectory = keys.path();
  SetActionType(*transaction, std::string(type));
  return transaction;
}

Fields PaymentWorld::MerchantFields() const {
  return {{"mid", mid_},
          {"pgid", PgidFor(mid_)},
          {"admin", kKeyPhrase},
          {"uip", "127.0.0.1"},
          {"url", "http://127.0.0.1/shop"}};
}

Fields PaymentWorld::PaymentFields(const std::string& price) const {
  Fields fields = MerchantFields();
  std::string sessionKey, encrypted;
  // SealRequestData must return 1. It fills the session key and the sealed card block for the
  // gateway's public key.
  EXPECT_EQ(SealRequestData(KeyDirectory::GatewayPublicKey().get(), kCardBlock, sessionKey,
                            encrypted),
            1);
  // Payment fields follow the merchant fields, keeping the order a script would set them.
  fields.insert(fields.end(), {{"price", price},
                               {"currency", "WON"},
                               {"paymethod", "Card"},
                               {"goodname", "책"},
                               {"buyername", "홍길동"},
                               {"buyertel", "010-0000-0000"},
                               {"buyeremail", "buyer@example.com"},
                               {"sessionkey", sessionKey},
                               {"encrypted", encrypted}});
  return fields;
}

void PaymentWorld::SetMerchant(Transaction& t) const {
  for (const auto& [name, value] : MerchantFields()) t.fields.SetNamedField(name, value);
}

void PaymentWorld::SetPayment(Transaction& t, const std::string& price) const {
  for (const auto& [name, value] : PaymentFields(price)) t.fields.SetNamedField(name, value);
}

std::string PaymentWorld::LogText(std::string_view type, const std::string& mid) const {
  // An empty mid selects this world's merchant.
  const std::string prefix = "ORV" + std::string(type) + "_" + (mid.empty() ? mid_ : mid) + "_";
  std::string text;
  // Every file with the prefix is read, for example logs of several dates, joined in the
  // directory's iteration order.
  for (const fs::directory_entry& entry : fs::directory_iterator(keys.path() + "log"))
    if (entry.path().filename().string().starts_with(prefix))
      text += ReadFile(entry.path().string());
  return text;
}

std::vector<std::string> PaymentWorld::Log(std::string_view type, int handle,
                                           const std::string& mid) const {
  // Starts false and is overwritten by ParseLog before it is checked.
  bool wellFormed = false;
  std::vector<std::string> lines;
  for (const LogRecord& record : ParseLog(LogText(type, mid), wellFormed))
    if (record.handle == handle) lines.push_back(record.level + " " + record.message);
  EXPECT_TRUE(wellFormed);
  return lines;
}

std::vector<std::string> PaymentWorld::AcknowledgedPaymentLog(const std::string& tid) const {
  // The final END line keeps the three LFs that IsOneLine allows.
  return {"INFO  START securepay (V4.1B4108D030730)",
          "INFO  CHECK FIELD OK",
          "INFO  MAKE TID OK " + tid,
          "INFO  GET PGPUB KEY OK",
          "INFO  GET " + mid_ + "'s PRIV KEY OK",
          "INFO  MAKE MSG OK",
          "INFO  SIGN OK",
          "INFO  PG 소켓 연결 시작",
          "INFO  PG 소켓 create 시작",
          "INFO  PG 소켓 create 끝",
          "INFO  CONNECT PG(" + address_ + ") OK",
          "INFO  메시지 송신 시작",
          "INFO  SEND OK",
          "INFO  RECV OK",
          "INFO  CHECK SIGN OK",
          "INFO  DECRYPT OK",
          "INFO  PARSE OK",
          "INFO  WAIT ACK INVOKING",
          "INFO  ACK STARTING",
          "INFO  ACK SEND OK",
          "INFO  ACK RECV OK",
          "INFO  ACK CHECKSUM OK",
          "INFO  END securepay Approved \n\n\n"};
}

}  // namespace orv::test
