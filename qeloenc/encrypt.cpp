/*
 * Turns a stored hexadecimal hash key into a DES key and encrypts a message with it through the
 * CTR library, returning one line of Base64. SetHashKey only trims the text it stores; DesEncrypt
 * parses that stored text again on each call, so a malformed key shows up as a failed encryption
 * rather than a failed set. Both the key text and the message are cut at their first zero byte.
 * Any failure, whether in parsing the key or in the library, yields an empty optional.
 */
#include "encrypt.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/base.h"
#include "ctr.h"

namespace qelo {

namespace {

std::string_view BeforeZero(std::string_view text) { return text.substr(0, text.find('\0')); }

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The parsed key: up to eight bytes, with length telling how many of them are in use.
struct DesKey {
  std::array<std::uint8_t, 8> bytes{};
  std::size_t length = 0;
};

// Every digit of the hash key is checked, though only the bytes before the first zero byte,
// and at most eight, form the key.
std::optional<DesKey> DesKeyFromHashKey(std::string_view hashKey) {
  // An odd count of digits cannot pair into bytes, so "0A1" is refused before any digit is read.
  if (hashKey.size() % 2 != 0) return std::nullopt;
  DesKey key;
  bool ended = false;
  for (std::size_t i = 0; i < hashKey.size(); i += 2) {
    const int high = base::HexDigit(hashKey[i]);
    const int low = base::HexDigit(hashKey[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    const auto byte = static_cast<std::uint8_t>(high << 4 | low);
    // Once a zero byte is seen, later pairs are still checked but no longer kept: "4142004344"
    // gives the two bytes 0x41 0x42 with length 2.
    if (byte == 0) ended = true;
    if (!ended && key.length < key.bytes.size()) key.bytes[key.length++] = byte;
  }
  return key;
}

}  // namespace

void Encrypt::SetHashKey(std::string_view hashKey) {
  // The text is cut first at its first zero byte, then to at most kMaxHashKeyLength bytes.
  hashKey_ = BeforeZero(hashKey).substr(0, kMaxHashKeyLength);
}

std::optional<std::string> Encrypt::DesEncrypt(std::string_view message) const {
  const std::optional<DesKey> key = DesKeyFromHashKey(hashKey_);
  if (!key) return std::nullopt;
  const std::span<const std::uint8_t> plain = AsBytes(BeforeZero(message));

  CTR_CONTEXT context;
  CTR_Init(CTR_MODE_ECB, CTR_PAD_PKCS5, nullptr, context);
  // A key that CTR_SetKey refuses, for instance one shorter than DES needs, ends the call with no
  // result.
  if (CTR_SetKey(std::span(key->bytes).first(key->length), context) != 0) return std::nullopt;
  CTR_Start(context);
  // PKCS #5 always adds one to eight bytes, so the whole blocks plus one more block always fit: 13
  // bytes need 16, 16 bytes need 24, and an empty message needs 8.
  std::vector<std::uint8_t> cipher(plain.size() / 8 * 8 + 8);
  std::size_t written = 0;
  std::size_t last = 0;
  if (CTR_Update(context, plain, cipher, written) != 0 ||
      CTR_Final(context, std::span(cipher).subspan(written), last) != 0)
    return std::nullopt;
  // Only what Update and Final actually wrote is kept.
  cipher.resize(written + last);

  CTR_OUTPUT_BUFFER encoded;
  CTR_Base64Encode(encoded, cipher);
  // The encoder's line breaks are removed so the result is a single line.
  std::erase(encoded.data, '\n');
  return std::move(encoded.data);
}

}  // namespace qelo
