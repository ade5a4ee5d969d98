// The primitives of message security, checked against published known answers and against
// the openssl command line wherever it can give an independent answer.
#include "security.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

#include "key_directory.h"

namespace orv {
namespace {

using test::KeyDirectory;
using test::ReadFile;
using test::RunOpenssl;
using test::TempDirectory;
using test::WriteFile;

// Writes two lowercase hex digits per byte; iterating as unsigned char keeps high bytes from
// sign-extending, and the three-byte buffer holds the two digits plus snprintf's NUL.
std::string Hex(std::string_view bytes) {
  std::string hex;
  char two[3];
  for (unsigned char byte : bytes) {
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

// Returns the length of each LF-ended line, or an empty vector when the last line lacks its LF, so
// comparing against expected lengths also checks the final terminator.
std::vector<size_t> LineLengths(std::string_view text) {
  std::vector<size_t> lengths;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == text.npos) return {};  // an unterminated last line
    lengths.push_back(end - start);
  }
  return lengths;
}

// What OpenSSL's streaming encoder writes: the form the gateway expects.
std::string StreamingBase64(std::string_view bytes) {
  const EncodeCtx ctx(EVP_ENCODE_CTX_new());
  // 2n + 80 bytes exceed the encoded size, which is about 4n/3 characters plus one LF per 48 input
  // bytes; the string is then trimmed to what was written.
  std::string text(bytes.size() * 2 + 80, '\0');
  auto* out = reinterpret_cast<unsigned char*>(text.data());
  int written = 0, last = 0;
  EVP_EncodeInit(ctx.get());
  EVP_EncodeUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<int>(bytes.size()));
  // EncodeFinal writes the last partial group and its LF after the bytes Update already wrote.
  EVP_EncodeFinal(ctx.get(), out + written, &last);
  text.resize(static_cast<size_t>(written + last));
  return text;
}

std::string Hex(const Sha0Digest& digest) {
  return Hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// DER DigestInfo: SEQUENCE { SEQUENCE { OID 1.3.14.3.2.18, NULL }, OCTET STRING digest }.
std::string Sha0DigestInfo(std::string_view text) {
  const Sha0Digest digest = Sha0(text);
  // The 15 prefix bytes come first and the 20 digest bytes after, giving the 35 bytes that a
  // PKCS#1 v1.5 signature carries.
  return std::string("\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x12\x05\x00\x04\x14", 15) +
         std::string(digest.begin(), digest.end());
}

TEST(Sha0, KnownAnswers) {
  // Each expected value is a fixed SHA-0 answer, and SHA-0 differs from SHA-1 on the same input.
  EXPECT_EQ(Hex(Sha0("abc")), "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880");
  // 56 bytes: the padding needs a second block.
  EXPECT_EQ(Hex(Sha0("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "d2516ee1acfa5baf33dfc1c471e438449ef134c8");
  // A million bytes run through many blocks in one call.
  EXPECT_EQ(Hex(Sha0(std::string(1'000'000, 'a'))), "3232affa48628a26653b5aaa44541fd90d690603");
  // Empty input still hashes one padding block.
  EXPECT_EQ(Hex(Sha0("")), "f96cea198ad1dd5617ac084a3d92c6107708c0ef");
}

TEST(Base64, WritesLinesOf64EachEndedByLf) {
  // Sizes 47, 48 and 49 straddle one full line, since 48 bytes encode to exactly 64 characters; 96
  // and 128 cross further line ends, and 0 covers empty input.
  for (size_t size : {0, 1, 2, 3, 47, 48, 49, 96, 128, 136, 1000}) {
    std::string bytes(size, '\0');
    // A varying byte pattern, so a misplaced group shows up in the comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    const std::string text = Base64Encode(bytes);
    EXPECT_EQ(text, StreamingBase64(bytes)) << size;
    std::string decoded;
    // Empty text is not decoded, since Base64Decode reports kBase64Empty for it.
    if (size > 0) {
      EXPECT_EQ(Base64Decode(text, decoded), 1);
      EXPECT_EQ(decoded, bytes);
    }
  }
  // 128 bytes give 43 groups of 4, which is 172 characters, split 64, 64, 44.
  EXPECT_EQ(LineLengths(Base64Encode(std::string(128, 'x'))), (std::vector<size_t>{64, 64, 44}));
  // Eight bytes make two full groups and one group padded with a single '=': 12 characters plus
  // the LF.
  EXPECT_EQ(Base64Encode("12345678"), "MTIzNDU2Nzg=\n");
}

TEST(Base64, DecodeFailures) {
  struct Case {
    std::string_view text;
    int code;
  };
  // A lone LF counts as empty, and a group cut short passes the update step and fails only at the
  // final one.
  const Case cases[] = {
      {"", kBase64Empty},
      {"\n", kBase64Empty},
      {"QUJD\r\nREVG\n", 1},  // line breaks, CR included, are skipped
      {"QU@D", kBase64UpdateFailed},
      {"QUJ", kBase64FinalFailed},  // a group cut short
  };
  for (const Case& c : cases) {
    // A sentinel: every failing decode must leave the output as it was.
    std::string bytes = "untouched";
    EXPECT_EQ(Base64Decode(c.text, bytes), c.code) << c.text;
    if (c.code != 1) {
      EXPECT_EQ(bytes, "untouched");
    }
  }
}

class SealTest : public testing::Test {
 protected:
  // Each test gets both halves of the gateway's key pair.
  EvpPkeyPtr gatewayPublic = KeyDirectory::GatewayPublicKey();
  EvpPkeyPtr gatewayPrivate = KeyDirectory::GatewayPrivateKey();
};

TEST_F(SealTest, RoundTripsWithTheShapesTheGatewayExpects) {
  std::string sessionKey, encrypted, plain;
  ASSERT_EQ(SealRequestData(gatewayPublic.get(), "12345678", sessionKey, encrypted), 1);
  // 128 bytes of RSA block and 8 of IV.
  EXPECT_EQ(LineLengths(sessionKey), (std::vector<size_t>{64, 64, 56}));
  EXPECT_EQ(sessionKey.size(), 187u);  // line breaks included
  // 8 bytes seal to two blocks, the second all padding.
  EXPECT_EQ(LineLengths(encrypted), (std::vector<size_t>{24}));
  EXPECT_EQ(encrypted.substr(22), "==\n");
  ASSERT_EQ(OpenSealedReply(gatewayPrivate.get(), sessionKey, encrypted, plain), 1);
  EXPECT_EQ(plain, "12345678");

  // Every seal draws a fresh session key.
  std::string sessionKey2, encrypted2;
  ASSERT_EQ(SealRequestData(gatewayPublic.get(), "12345678", sessionKey2, encrypted2), 1);
  EXPECT_NE(sessionKey2, sessionKey);
  EXPECT_NE(encrypted2, encrypted);
}

TEST_F(SealTest, RefusesWhatItCannotSeal) {
  struct Case {
    std::string plain;
    bool withKey;
    int code;
  };
  const Case cases[] = {
      {std::string(kMaxPlainBlock, 'p'), true, 1},
      {std::string(kMaxPlainBlock + 1, 'p'), true, kSealUpdateFailed},
      {"", true, kSealEmpty},
      {"plain", false, kSealKeyFailed},
  };
  for (const Case& c : cases) {
    // Sentinels: a refused seal must write neither output.
    std::string sessionKey = "old", encrypted = "old";
    // withKey false passes nullptr in place of a key.
    EXPECT_EQ(
        SealRequestData(c.withKey ? gatewayPublic.get() : nullptr, c.plain, sessionKey, encrypted),
        c.code)
        << c.plain.size();
    if (c.code == 1) {
      // The largest block fits the gateway's buffers: 1,504 bytes, 2,047 characters.
      std::string ciphertext;
      ASSERT_EQ(Base64Decode(encrypted, ciphertext), 1);
      // The largest plaintext pads up by one byte; those 1,504 bytes encode to 2,008 characters
      // plus 32 LFs, 2,040 in all.
      EXPECT_EQ(ciphertext.size(), kMaxPlainBlock + 1);
      EXPECT_LE(encrypted.size(), 2047u);
    } else {
      EXPECT_EQ(sessionKey, "old");
      EXPECT_EQ(encrypted, "old");
    }
  }
}

TEST_F(SealTest, OpeningFailures) {
  std::string sessionKey, encrypted, longEncrypted, unused;
  ASSERT_EQ(SealRequestData(gatewayPublic.get(), "reply text", sessionKey, encrypted), 1);
  // A 1,024-byte plaintext pads to 1,032 bytes of ciphertext, used below as an Encrypted item over
  // the opening limit.
  ASSERT_EQ(SealRequestData(gatewayPublic.get(), std::string(1024, 'r'), unused, longEncrypted), 1);
  std::string rsaBlockAndIv;
  // Decoded copies let the cases build session key and ciphertext items with a byte added or
  // removed.
  ASSERT_EQ(Base64Decode(sessionKey, rsaBlockAndIv), 1);
  std::string ciphertext;
  ASSERT_EQ(Base64Decode(encrypted, ciphertext), 1);
  // A fresh 1024-bit RSA key unrelated to the gateway's, for the case sealed for another key.
  const EvpPkeyPtr otherKey(EVP_RSA_gen(1024));

  struct Case {
    const char* what;
    EVP_PKEY* key;
    std::string sessionKey, encrypted;
    int code;
  };
  // Each case stops at a different step: decoding an item, recovering the session key, decrypting,
  // or checking the final padding. "IV only" gives 8 bytes with no RSA block, and dropping the
  // last ciphertext byte leaves a partial block.
  const Case cases[] = {
      {"no SessionKey item", gatewayPrivate.get(), "", encrypted, kBase64Empty},
      {"no Encrypted item", gatewayPrivate.get(), sessionKey, "", kBase64Empty},
      {"malformed session key", gatewayPrivate.get(), "Q@==", encrypted, kBase64UpdateFailed},
      {"sealed for another key", otherKey.get(), sessionKey, encrypted, kOpenKeyFailed},
      {"no key", nullptr, sessionKey, encrypted, kOpenKeyFailed},
      {"IV only", gatewayPrivate.get(), Base64Encode("12345678"), encrypted, kOpenKeyFailed},
      {"session key item over 136 bytes", gatewayPrivate.get(), Base64Encode(rsaBlockAndIv + "x"),
       encrypted, kOpenKeyFailed},
      {"Encrypted item over 1024 bytes", gatewayPrivate.get(), sessionKey, longEncrypted,
       kOpenUpdateFailed},
      {"ciphertext not whole blocks", gatewayPrivate.get(), sessionKey,
       Base64Encode(ciphertext.substr(0, ciphertext.size() - 1)), kOpenFinalFailed},
  };
  for (const Case& c : cases) {
    std::string plain = "untouched";
    EXPECT_EQ(OpenSealedReply(c.key, c.sessionKey, c.encrypted, plain), c.code) << c.what;
    // Every failure must leave the output untouched.
    EXPECT_EQ(plain, "untouched") << c.what;
  }
}

TEST_F(SealTest, OpensTheLongestReplyAndEndsTheTextAtItsFirstNul) {
  // The first text is one byte under kMaxReplyEncrypted; the second has an explicit length of 12,
  // so the embedded NUL and "after" are sealed too.
  for (const std::string& text :
       {std::string(kMaxReplyEncrypted - 1, 'r'), std::string("before\0after", 12)}) {
    std::string sessionKey, encrypted, plain;
    ASSERT_EQ(SealRequestData(gatewayPublic.get(), text, sessionKey, encrypted), 1);
    ASSERT_EQ(OpenSealedReply(gatewayPrivate.get(), sessionKey, encrypted, plain), 1);
    // The expected text is cut at the first NUL: the whole first string, but only "before" from
    // the second.
    EXPECT_EQ(plain, text.substr(0, text.find('\0')));
  }
}

// Sealing against the openssl command line: a fault shared by sealing and opening (the key and
// IV swapped, the wrong cipher mode) passes a round trip, never this.
class SealCommandLineTest : public testing::Test {
 protected:
  // Wraps the path in single quotes for the shell; keys.path() is joined directly to the name, so
  // it must end in a separator.
  std::string Path(const std::string& name) const { return "'" + keys.path() + name + "'"; }
  std::string Run(const std::string& arguments) {
    std::string output;
    // Reports the command and its output on failure but returns the output either way, so the test
    // goes on to its own checks.
    EXPECT_TRUE(RunOpenssl(arguments, output)) << arguments << "\n" << output;
    return output;
  }

  KeyDirectory keys;
  EvpPkeyPtr gatewayPublic = KeyDirectory::GatewayPublicKey();
  EvpPkeyPtr gatewayPrivate = KeyDirectory::GatewayPrivateKey();
};

TEST_F(SealCommandLineTest, OpensslOpensWhatIsSealed) {
  const std::string plain = "CardNo=9410123412341234&Expire=2712&Price=1000";
  std::string sessionKeyText, encryptedText, block, cipherText;
  ASSERT_EQ(SealRequestData(gatewayPublic.get(), plain, sessionKeyText, encryptedText), 1);
  ASSERT_EQ(Base64Decode(sessionKeyText, block), 1);
  ASSERT_EQ(Base64Decode(encryptedText, cipherText), 1);
  ASSERT_EQ(block.size(), 136u);  // the RSA block, then the IV in clear
  // Only the first 128 bytes go to pkeyutl, which removes the PKCS#1 padding with the gateway's
  // private key to recover the raw session key.
  WriteFile(keys.path() + "rsablock", block.substr(0, 128));
  WriteFile(keys.path() + "sealed", cipherText);
  Run("pkeyutl -decrypt -inkey " + Path("gateway/pgpriv.pem") +
      " -pkeyopt rsa_padding_mode:pkcs1 -in " + Path("rsablock") + " -out " + Path("sessionkey"));
  const std::string key = ReadFile(keys.path() + "sessionkey");
  // 24 bytes is a three-key DES-EDE3 key.
  ASSERT_EQ(key.size(), 24u);
  // The key and IV are given raw in hex, so openssl derives nothing from a password and the result
  // depends only on the sealed parts.
  Run("enc -d -des-ede3-cbc -K " + Hex(key) + " -iv " + Hex(block.substr(128)) + " -in " +
      Path("sealed") + " -out " + Path("plain"));
  EXPECT_EQ(ReadFile(keys.path() + "plain"), plain);
}

TEST_F(SealCommandLineTest, OpensWhatOpensslSealed) {
  // A 24-byte key and an 8-byte IV, the sizes DES-EDE3-CBC takes.
  const std::string key = "0123456789abcdefFEDCBA98", iv = "\x11\x22\x33\x44\x55\x66\x77\x88";
  const std::string plain = "ResultCode: 00\r\nAuthCode: 30001234\r\n";
  WriteFile(keys.path() + "sessionkey", key);
  WriteFile(keys.path() + "plain", plain);
  // Encrypts the session key with the public key in the gateway certificate, using PKCS#1 padding
  // as in sealing.
  Run("pkeyutl -encrypt -certin -inkey " + Path("key/pgcert.pem") +
      " -pkeyopt rsa_padding_mode:pkcs1 -in " + Path("sessionkey") + " -out " + Path("rsablock"));
  Run("enc -des-ede3-cbc -K " + Hex(key) + " -iv " + Hex(iv) + " -in " + Path("plain") +
      " -out " + Path("sealed"));
  // Builds the SessionKey item in the same layout sealing produces: the RSA block, then the IV in
  // clear.
  const std::string sessionKeyText = Base64Encode(ReadFile(keys.path() + "rsablock") + iv);
  const std::string encryptedText = Base64Encode(ReadFile(keys.path() + "sealed"));
  std::string opened;
  ASSERT_EQ(OpenSealedReply(gatewayPrivate.get(), sessionKeyText, encryptedText, opened), 1);
  EXPECT_EQ(opened, plain);
}

class SignatureTest : public testing::Test {
 protected:
  void SetUp() override {
    keys.AddMerchant(mid, "phrase");
    TransactionFields fields = keys.Fields(mid, "phrase");
    // Loads the merchant's private key through the same transaction fields the driver uses,
    // unlocked by the passphrase.
    ASSERT_EQ(LoadMerchantKey(fields, merchantKey), 1);
  }
  std::string Path(const std::string& name) const { return "'" + keys.path() + name + "'"; }

  KeyDirectory keys;
  const std::string mid = test::UniqueMerchantId("signer");
  EvpPkeyPtr merchantKey;
  EvpPkeyPtr gatewayPublic = KeyDirectory::GatewayPublicKey();
};

TEST_F(SignatureTest, OpensslRecoversTheSha0DigestInfoOfEveryByte) {
  // The explicit length of 31 keeps the NUL and the two high bytes, so a signer that stopped at a
  // NUL or altered high bytes would recover a different digest.
  const std::string text("MID: shop\r\nPrice: 1000\r\n\0\xb0\xa1 end\r\n", 31);
  std::string signatureText, signature, output;
  ASSERT_EQ(SignText(merchantKey.get(), text, signatureText), 1);
  // A 128-byte signature gives the same 64, 64, 44 split as any 128 bytes.
  EXPECT_EQ(LineLengths(signatureText), (std::vector<size_t>{64, 64, 44}));
  ASSERT_EQ(Base64Decode(signatureText, signature), 1);
  WriteFile(keys.path() + "signature", signature);
  // verifyrecover undoes the PKCS#1 padding with the merchant's public key and writes out what was
  // signed, without hashing it again.
  ASSERT_TRUE(RunOpenssl("pkeyutl -verifyrecover -pubin -inkey " +
                             Path("gateway/" + mid + "/mpub.pem") + " -pkeyopt " +
                             "rsa_padding_mode:pkcs1 -in " + Path("signature") + " -out " +
                             Path("recovered"),
                         output))
      << output;
  // Compared as hex, so a mismatch prints readably.
  EXPECT_EQ(Hex(ReadFile(keys.path() + "recovered")), Hex(Sha0DigestInfo(text)));
}

TEST_F(SignatureTest, VerifiesWhatOpensslSignedUpToTheFirstTail) {
  const std::string signedPart = "ResultCode: 00\r\nResultMsg: OK\r\n";
  std::string output;
  // The hand-built DigestInfo is signed raw by pkeyutl, so openssl pads it but does no hashing of
  // its own.
  WriteFile(keys.path() + "digestinfo", Sha0DigestInfo(signedPart));
  ASSERT_TRUE(RunOpenssl("pkeyutl -sign -inkey " + Path("gateway/pgpriv.pem") +
                             " -pkeyopt rsa_padding_mode:pkcs1 -in " + Path("digestinfo") +
                             " -out " + Path("signature"),
                         output))
      << output;
  const std::string signatureText = Base64Encode(ReadFile(keys.path() + "signature"));
  // The line after the Tail line itself contains "Tail", which shows that only the text before the
  // first Tail is covered.
  const std::string reply = signedPart + "Tail: " + signatureText + "\r\nAfter: Tail\r\n";

  struct Case {
    const char* what;
    EVP_PKEY* key;
    std::string reply, signature;
    int code;
  };
  // Anything after the Tail may change; a change before it, a missing Tail, a wrong or missing
  // key, and an empty or malformed signature all give kVerifyFailed.
  const Case cases[] = {
      {"as signed", gatewayPublic.get(), reply, signatureText, 1},
      {"changed after the Tail", gatewayPublic.get(), reply + "X: 1\r\n", signatureText, 1},
      {"changed before the Tail", gatewayPublic.get(), "R" + reply, signatureText, kVerifyFailed},
      {"no Tail", gatewayPublic.get(), signedPart, signatureText, kVerifyFailed},
      {"other key", merchantKey.get(), reply, signatureText, kVerifyFailed},
      {"no key", nullptr, reply, signatureText, kVerifyFailed},
      {"no signature", gatewayPublic.get(), reply, "", kVerifyFailed},
      {"malformed signature", gatewayPublic.get(), reply, "@@@@", kVerifyFailed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VerifyReplySignature(c.key, c.reply, c.signature), c.code) << c.what;
}

TEST_F(SignatureTest, SignsAndVerifiesItsOwnSignatures) {
  const std::string request = "Version: 4.1\r\nPrice: 1000\r\n";
  std::string signatureText = "untouched";
  // A null key fails and leaves the output as it was.
  EXPECT_EQ(SignText(nullptr, request, signatureText), kSignFailed);
  EXPECT_EQ(signatureText, "untouched");
  ASSERT_EQ(SignText(merchantKey.get(), request, signatureText), 1);
  const EvpPkeyPtr merchantPublic = keys.MerchantPublicKey(mid);
  // The text after "Tail: " is arbitrary, since verification covers only what comes before the
  // Tail.
  EXPECT_EQ(VerifyReplySignature(merchantPublic.get(), request + "Tail: x", signatureText), 1);
}

TEST(EscrowCipher, MatchesOpensslRc4UnderTheFixedKey) {
  TempDirectory dir;
  // The longest accepted escrow text, used again to check the size bound below.
  const std::string longest(kMaxEscrowText, 'e');
  // The two high bytes check that such bytes are encrypted as they are.
  for (const std::string& text : {std::string("escrow notice \xb0\xa1"), longest}) {
    WriteFile(dir.path() + "plain", text);
    std::string expected, encrypted;
    ASSERT_TRUE(
        RunOpenssl("enc -rc4 -K 504c554d564154395f514944585a594a -a -provider legacy "
                   "-provider default -in '" +
                       dir.path() + "plain'",
                   expected))
        << expected;
    ASSERT_EQ(EncryptEscrowText(text, encrypted), 1);
    EXPECT_EQ(encrypted, expected);
  }
  std::string encrypted;
  ASSERT_EQ(EncryptEscrowText(longest, encrypted), 1);
  // Even the longest text encodes to at most 4,095 characters.
  EXPECT_LE(encrypted.size(), 4095u);
}

TEST(EscrowCipher, EndsTheTextAtItsFirstNulAndRefusesOversizedText) {
  std::string whole, cut;
  ASSERT_EQ(EncryptEscrowText("abc", whole), 1);
  // Seven bytes with a NUL at index 3 must encrypt exactly like "abc" alone.
  ASSERT_EQ(EncryptEscrowText(std::string("abc\0def", 7), cut), 1);
  EXPECT_EQ(cut, whole);
  std::string encrypted = "untouched";
  // One byte over kMaxEscrowText is refused without touching the output.
  EXPECT_EQ(EncryptEscrowText(std::string(kMaxEscrowText + 1, 'e'), encrypted), kSealUpdateFailed);
  EXPECT_EQ(encrypted, "untouched");
}

}  // namespace
}  // namespace orv
