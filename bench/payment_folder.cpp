#include "payment_folder.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "keymaker.h"
#include "orvpay41/connection.h"

namespace bench {

void Die(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(1);
}

PaymentFolder::PaymentFolder(const std::string& mid, const std::string& keyPhrase,
                             const std::string& gatewayAddress) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/payment-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Die("cannot make " + pattern);
  path_ = pattern + "/";
  std::string error;
  if (!orvkeys::MakeGatewayKeys(path_, error) ||
      !orvkeys::MakeMerchantKeys(path_, mid, keyPhrase, error))
    Die(error);
  std::filesystem::create_directory(path_ + "log");
  std::ofstream(path_ + orv::kGatewayOverrideFile)
      << "primary = " << gatewayAddress << "\nfirst_backup = " << gatewayAddress
      << "\nsecond_backup = " << gatewayAddress << "\ntest = " << gatewayAddress << "\n";
}

PaymentFolder::~PaymentFolder() { std::filesystem::remove_all(path_); }

}  // namespace bench
