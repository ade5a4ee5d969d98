/*
 * Generates RSA key pairs with OpenSSL and encodes them as PEM in memory buffers before any file
 * is touched. Each Make function builds every byte it will write first, so a key, certificate or
 * encoding failure writes nothing. The file step then refuses any symbolic link standing where a
 * key file goes, makes the folders, and writes each file through a private temporary that is
 * renamed into place. Every helper reports through one error string: it returns false with the
 * reason set, and the oldest queued OpenSSL error is appended to that reason.
 */
#include "keymaker.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "orvpay41/security.h"

namespace orvkeys {

namespace {

using orv::Bio;
using orv::EvpPkeyPtr;
using orv::X509Ptr;
namespace fs = std::filesystem;

// The module reads a gateway key of at most 1024 bits (its session key item is 136 bytes);
// the merchant key seals the reply's session key the same way.
constexpr int kKeyBits = 1024;
// Only this many leading characters of a password text lock mpriv.pem; RandomPassword also makes
// passwords of exactly this length.
constexpr int kPasswordSize = 4;
// Ten years of validity: 3650 × 24 × 60 × 60 = 315,360,000 seconds are added to the notAfter time.
constexpr long kCertificateDays = 3650;

// Always returns false, so callers can write return Fail(...) or end an && or || chain with it.
// Only the oldest queued OpenSSL error is named. Clearing the rest keeps stale errors out of a
// later message, including the errno-based messages of WriteFile, which go through here too.
bool Fail(std::string& error, std::string what) {
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    what += ": ";
    what += reason;
  }
  ERR_clear_error();
  error = std::move(what);
  return false;
}

std::string Contents(BIO* memory) {
  char* data = nullptr;
  // BIO_get_mem_data points data at the buffer's bytes and returns their count; the string
  // constructor copies them, so the result outlives the BIO.
  const long size = BIO_get_mem_data(memory, &data);
  return std::string(data, static_cast<size_t>(size));
}

// Chooses the mode WriteFile gives a new file: 0644 for the certificate and public keys, 0600 for
// private keys and the sealed password.
enum class Access { Public, OwnerOnly };

// A key file appears whole or not at all, and never through a link planted in its place: the
// bytes go to a new file of its own in the same folder (exclusive, not following links, made
// readable by the owner only from the start), which is then renamed over the path. A rename
// replaces whatever entry is there itself, never the file a link points at.
bool WriteFile(const fs::path& path, std::string_view bytes, Access access, std::string& error) {
  const mode_t mode = access == Access::OwnerOnly ? 0600 : 0644;
  // mkostemp replaces the six X's with a unique suffix, so the temporary sits in the target's own
  // folder and the later rename stays within that folder.
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fail(error, "cannot create " + path.string() + ": " + std::strerror(errno));
  // mkostemp creates the file with mode 0600; fchmod widens it to 0644 only for Public files, and
  // does so before any byte is written.
  bool ok = ::fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A short write loops again from done. A return of 0, or any error other than EINTR, stops the
    // loop with ok false.
    ok = n > 0 || (n < 0 && errno == EINTR);
    if (n > 0) done += static_cast<size_t>(n);
  }
  // fsync and close run even after a failed write, keeping ok false. The bytes are flushed before
  // the rename makes them visible under the real name.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (ok) return true;
  // errno is saved before unlink can overwrite it. The temporary is removed, so a failure leaves
  // no stray file beside the target.
  const int reason = errno;
  ::unlink(temporary.c_str());
  return Fail(error, "cannot write " + path.string() + ": " + std::strerror(reason));
}

// Nothing is written while any key file's place holds a symbolic link: whoever planted it
// meant a key to land elsewhere.
bool RefuseLinks(const std::vector<fs::path>& files, std::string& error) {
  // symlink_status looks at the entry itself, not at what it points to. A path that cannot be
  // examined does not count as a link.
  for (const fs::path& file : files) {
    std::error_code ignored;
    if (fs::is_symlink(fs::symlink_status(file, ignored)))
      return Fail(error, file.string() + " is a symbolic link where a key file goes; nothing "
                                         "written (remove the link)");
  }
  return true;
}

bool MakeDirectory(const fs::path& path, std::string& error) {
  std::error_code failure;
  // create_directories reports no error when the folders already exist, so only a real failure
  // sets failure.
  fs::create_directories(path, failure);
  return !failure || Fail(error, "cannot create " + path.string() + ": " + failure.message());
}

// EVP_RSA_gen yields null on failure, and callers test for that through the smart pointer.
EvpPkeyPtr NewRsaKey() { return EvpPkeyPtr(EVP_RSA_gen(kKeyBits)); }

X509Ptr SelfSignedCertificate(EVP_PKEY* key) {
  X509Ptr certificate(X509_new());
  if (!certificate) return nullptr;
  X509* x = certificate.get();
  uint64_t serial = 0;
  X509_NAME* name = X509_get_subject_name(x);
  // The steps run in order, and the chain stops at the first one that fails. The random serial is
  // shifted right and its low bit is set, so it is positive, nonzero and fits in 63 bits; for
  // example, a random 6 gives (6 >> 1) | 1 = 3. The issuer is set to the subject name, and the
  // certificate is signed with the same key using SHA-256, which makes it self-signed.
  const bool ok =
      X509_set_version(x, X509_VERSION_3) == 1 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1 &&
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), (serial >> 1) | 1) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(x), 0) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(x), kCertificateDays * 24 * 60 * 60) != nullptr &&
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Test Payment Gateway"), -1,
                                 -1, 0) == 1 &&
      X509_set_issuer_name(x, name) == 1 && X509_set_pubkey(x, key) == 1 &&
      X509_sign(x, key, EVP_sha256()) > 0;
  if (!ok) return nullptr;
  return certificate;
}

std::string RandomPassword() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string password;
  // With 62 letters, 256 / 62 * 62 = 248. Bytes 0 to 247 map through byte % 62; for example, byte
  // 70 gives index 8, 'I'. Bytes 248 to 255 are drawn again.
  while (password.size() < kPasswordSize) {
    unsigned char byte = 0;
    // An empty result means the random generator failed; the caller treats an empty password as
    // exactly that failure.
    if (RAND_bytes(&byte, 1) != 1) return {};
    // Bytes beyond the last whole multiple of the alphabet would favour its first letters.
    if (byte < 256 / kAlphabet.size() * kAlphabet.size())
      password += kAlphabet[byte % kAlphabet.size()];
  }
  return password;
}

}  // namespace

std::vector<fs::path> GatewayKeyFiles(const fs::path& directory) {
  // Index 0 is the certificate and index 1 the private key; MakeGatewayKeys makes folders and
  // writes files by these indices.
  return {directory / "key" / "pgcert.pem", directory / "gateway" / "pgpriv.pem"};
}

std::vector<fs::path> MerchantKeyFiles(const fs::path& directory, std::string_view mid) {
  const fs::path keys = directory / "key" / mid;
  // keypass.enc (index 0) and mpriv.pem (index 1) share key/<mid>, while mpub.pem (index 2) lies
  // under gateway/<mid>. For that reason MakeMerchantKeys makes folders from indices 0 and 2 only.
  return {keys / "keypass.enc", keys / "mpriv.pem", directory / "gateway" / mid / "mpub.pem"};
}

bool MakeGatewayKeys(const fs::path& directory, std::string& error) {
  const EvpPkeyPtr key = NewRsaKey();
  if (!key) return Fail(error, "cannot make the gateway key");
  const X509Ptr certificate = SelfSignedCertificate(key.get());
  if (!certificate) return Fail(error, "cannot make the gateway certificate");
  const Bio certificatePem(BIO_new(BIO_s_mem()));
  const Bio keyPem(BIO_new(BIO_s_mem()));
  if (!certificatePem || !keyPem ||
      PEM_write_bio_X509(certificatePem.get(), certificate.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return Fail(error, "cannot write the gateway keys as PEM");
  const std::vector<fs::path> files = GatewayKeyFiles(directory);
  // Links are refused before any folder is made. The certificate is then written before the
  // private key. A failure stops the chain at that step, and a file already renamed into place
  // stays.
  return RefuseLinks(files, error) && MakeDirectory(files[0].parent_path(), error) &&
         MakeDirectory(files[1].parent_path(), error) &&
         WriteFile(files[0], Contents(certificatePem.get()), Access::Public, error) &&
         WriteFile(files[1], Contents(keyPem.get()), Access::OwnerOnly, error);
}

bool MakeMerchantKeys(const fs::path& directory, std::string_view mid, std::string_view keyPhrase,
                      std::string& error) {
  // The random 4-character password is the whole password text, so the sealed text and the
  // mpriv.pem lock are the same string.
  const std::string password = RandomPassword();
  if (password.empty()) return Fail(error, "no random bytes for the password");
  return MakeMerchantKeys(directory, mid, keyPhrase, password, error);
}

bool MakeMerchantKeys(const fs::path& directory, std::string_view mid, std::string_view keyPhrase,
                      std::string_view passwordText, std::string& error) {
  // The ID becomes a path part, so it is checked before any key work is done.
  if (!orv::IsSafeMerchantId(mid))
    return Fail(error, "unusable merchant ID '" + std::string(mid) + "': " + kMerchantIdRule);
  // substr keeps the whole text when it is shorter than 4 characters. mpriv.pem is locked with at
  // most 4 characters, while keypass.enc seals the full text.
  const std::string_view password = passwordText.substr(0, kPasswordSize);
  const EvpPkeyPtr key = NewRsaKey();
  if (!key) return Fail(error, "cannot make the merchant key");
  const Bio privatePem(BIO_new(BIO_s_mem()));
  const Bio publicPem(BIO_new(BIO_s_mem()));
  // The private key goes out as traditional PEM under DES-EDE3-CBC, and the public key as
  // SubjectPublicKeyInfo PEM.
  if (!privatePem || !publicPem ||
      PEM_write_bio_PrivateKey_traditional(privatePem.get(), key.get(), EVP_des_ede3_cbc(),
                                           reinterpret_cast<const unsigned char*>(password.data()),
                                           static_cast<int>(password.size()), nullptr,
                                           nullptr) != 1 ||
      PEM_write_bio_PUBKEY(publicPem.get(), key.get()) != 1)
    return Fail(error, "cannot write the merchant keys as PEM");
  std::string keyPassword;
  // SealKeyPassword signals success with 1; any other value is treated as failure.
  if (orv::SealKeyPassword(keyPhrase, passwordText, keyPassword) != 1)
    return Fail(error, "cannot seal the key password");

  const std::vector<fs::path> files = MerchantKeyFiles(directory, mid);
  // The folders of indices 0 and 2 cover all three files. The sealed password is written first,
  // then the private key, then the public key.
  return RefuseLinks(files, error) && MakeDirectory(files[0].parent_path(), error) &&
         MakeDirectory(files[2].parent_path(), error) &&
         WriteFile(files[0], keyPassword, Access::OwnerOnly, error) &&
         WriteFile(files[1], Contents(privatePem.get()), Access::OwnerOnly, error) &&
         WriteFile(files[2], Contents(publicPem.get()), Access::Public, error);
}

}  // namespace orvkeys
