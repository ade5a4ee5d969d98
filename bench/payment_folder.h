// The payment module's folder as the payment benchmarks use it: keys made by the key maker, a
// log folder, and every gateway address pointed at one loopback address. It lives below $TMPDIR
// (/tmp when unset), so point that at the disk the logs would live on.
#pragma once

#include <string>

#include "transaction.h"

namespace bench {

// Prints "NAME: why" to standard error and ends the benchmark.
[[noreturn]] void Die(const std::string& why);

class PaymentFolder {
 public:
  PaymentFolder(const std::string& mid, const std::string& keyPhrase,
                const std::string& gatewayAddress);
  ~PaymentFolder();
  PaymentFolder(const PaymentFolder&) = delete;
  PaymentFolder& operator=(const PaymentFolder&) = delete;

  // Ends with "/", as a module directory does.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The fields of one card payment (securepay) of a merchant whose keys are in `moduleDirectory`,
// with the card data sealed for the folder's gateway once, for every transaction to take.
class CardFields {
 public:
  CardFields(const std::string& moduleDirectory, const std::string& mid, const std::string& pgid,
              const std::string& keyPhrase);

  void Fill(orv::Transaction& t) const;
  const std::string& sessionKey() const { return sessionKey_; }
  const std::string& encrypted() const { return encrypted_; }

 private:
  std::string moduleDirectory_, mid_, pgid_, keyPhrase_;
  std::string sessionKey_, encrypted_;
};

}  // namespace bench
