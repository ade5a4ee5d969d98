// A card payment made from C++ as a page makes it: the payment object created by its ProgID from
// the registry store (COM_REGISTRY_FILE) and called by name through IDispatch. One object serves
// one thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "com/dispatch.h"
#include "com/types.h"

namespace bench {

struct Merchant {
  std::string mid, pgid, keyPhrase;
};

class CardPayment {
 public:
  CardPayment();  // ends the benchmark when the object cannot be created

  int32_t Initialize();
  // `name` with the handle by reference and then `texts`; the result when it is a text. Ends the
  // benchmark when the call fails.
  std::string Call(const char16_t* name, int32_t& handle,
                   std::initializer_list<std::string_view> texts = {});

  // A formpay and its Ack, call for call as php_bench.php's payment() and the shop's result.php
  // make them; empty when acknowledged, otherwise the result message.
  std::string Pay(const Merchant& merchant);

 private:
  com::ComPtr<IDispatch> object_;
};

}  // namespace bench
