// Makes the key files of the payment module and the matching keys of the test gateway, below
// one output directory:
//
//   key/pgcert.pem          gateway certificate: self-signed X.509, RSA 1024 bits   (module)
//   gateway/pgpriv.pem      gateway private key, PKCS #8 PEM, not encrypted   (test gateway)
//   key/<mid>/keypass.enc   the password text sealed under the key phrase, as the module's
//                           orv::SealKeyPassword seals it                           (module)
//   key/<mid>/mpriv.pem     merchant private key, RSA 1024 bits, traditional PEM
//                           ("BEGIN RSA PRIVATE KEY") encrypted with DES-EDE3-CBC under the
//                           first 4 characters of the password text                (module)
//   gateway/<mid>/mpub.pem  merchant public key, SubjectPublicKeyInfo PEM    (test gateway)
//
// Private key files are made readable by their owner only. Existing files are replaced, each
// by a rename of a new file; nothing is written while a symbolic link stands where a key file
// goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvkeys {

// The files each Make function writes, in the order it writes them.
std::vector<std::filesystem::path> GatewayKeyFiles(const std::filesystem::path& directory);
std::vector<std::filesystem::path> MerchantKeyFiles(const std::filesystem::path& directory,
                                                    std::string_view mid);

// What a merchant ID may be, for messages that refuse one.
inline constexpr char kMerchantIdRule[] =
    "a merchant ID names a folder below key/: it must not be empty and must not contain '/', "
    "'\\' or '..'";

// The length of the merchant IDs the module makes transaction identifiers from.
inline constexpr size_t kMerchantIdLength = 10;

// Each Make function returns true, or false with the reason in `error`.
bool MakeGatewayKeys(const std::filesystem::path& directory, std::string& error);

// A fresh key pair and a random 4-character password for the merchant.
bool MakeMerchantKeys(const std::filesystem::path& directory, std::string_view mid,
                      std::string_view keyPhrase, std::string& error);

// As above with a chosen password text, of which the first 4 characters lock mpriv.pem (the
// module reads no more); any length serves to show that.
bool MakeMerchantKeys(const std::filesystem::path& directory, std::string_view mid,
                      std::string_view keyPhrase, std::string_view passwordText,
                      std::string& error);

}  // namespace orvkeys
