/*
 * Builds and removes the payment benchmarks' working folder and prepares card fields.
 * PaymentFolder makes a fresh directory under $TMPDIR and fills it with gateway and merchant keys,
 * a log folder and a gateway override file; its destructor deletes the whole directory. CardFields
 * reads the gateway's certificate from a module directory and seals the fixed card block once in
 * its constructor. Fill then copies the sealed values, together with fixed order fields, into each
 * transaction.
 */
#include "payment_folder.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "keymaker.h"
#include "orvpay41/gateway_configuration.h"
#include "security.h"

namespace bench {

void Die(const std::string& why) {
  // Uses glibc's program_invocation_short_name as the NAME prefix, then exits with status 1.
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(1);
}

PaymentFolder::PaymentFolder(const std::string& mid, const std::string& keyPhrase,
                             const std::string& gatewayAddress) {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the real directory's path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/payment-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Die("cannot make " + pattern);
  path_ = pattern + "/";
  std::string error;
  // Gateway keys are made first, then the merchant's; error holds the message from whichever step
  // failed.
  if (!orvkeys::MakeGatewayKeys(path_, error) ||
      !orvkeys::MakeMerchantKeys(path_, mid, keyPhrase, error))
    Die(error);
  std::filesystem::create_directory(path_ + "log");
  // All four addresses name the same gateway.
  std::ofstream(path_ + orv::kGatewayOverrideFile)
      << "primary = " << gatewayAddress << "\nfirst_backup = " << gatewayAddress
      << "\nsecond_backup = " << gatewayAddress << "\ntest = " << gatewayAddress << "\n";
}

// Removes the keys, the logs and the override file with the directory.
PaymentFolder::~PaymentFolder() { std::filesystem::remove_all(path_); }

namespace {

// The card lines are separated by CRLF.
constexpr char kCardBlock[] =
    "CardNumber: 4111111111111111\r\nCardExpire: 0312\r\nCardQuota: 00\r\n";

}  // namespace

CardFields::CardFields(const std::string& moduleDirectory, const std::string& mid,
                         const std::string& pgid, const std::string& keyPhrase)
    : moduleDirectory_(moduleDirectory), mid_(mid), pgid_(pgid), keyPhrase_(keyPhrase) {
  orv::EvpPkeyPtr gatewayPublic;
  if (orv::ReadGatewayCertificate(moduleDirectory + "key/pgcert.pem", gatewayPublic) != 1)
    Die("cannot read the gateway's certificate");
  // The session key and sealed data are made once here and reused by every Fill, so transactions
  // do not pay for sealing.
  if (orv::SealRequestData(gatewayPublic.get(), kCardBlock, sessionKey_, encrypted_) != 1)
    Die("cannot seal the card data");
}

void CardFields::Fill(orv::Transaction& t) const {
  t.fields.moduleDirectory = moduleDirectory_;
  for (const auto& [name, value] :
       {std::pair<const char*, std::string>{"type", "securepay"}, {"mid", mid_}, {"pgid", pgid_},
        {"admin", keyPhrase_}, {"uip", "127.0.0.1"}, {"url", "http://127.0.0.1/shop"},
        {"price", "1000"}, {"currency", "WON"}, {"paymethod", "Card"}, {"goodname", "book"},
        {"buyername", "buyer"}, {"buyertel", "010-0000-0000"},
        {"buyeremail", "buyer@example.com"}, {"sessionkey", sessionKey_},
        {"encrypted", encrypted_}})
    orv::SetField(t, name, value);
}

}  // namespace bench
