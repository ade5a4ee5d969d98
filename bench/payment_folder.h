// The payment module's folder as the payment benchmarks use it: keys made by the key maker, a
// log folder, and every gateway address pointed at one loopback address. It lives below $TMPDIR
// (/tmp when unset), so point that at the disk the logs would live on.
#pragma once

#include <string>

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

}  // namespace bench
