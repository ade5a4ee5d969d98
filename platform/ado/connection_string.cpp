#include <algorithm>

#include "ado/internal.h"
#include "base/base.h"

namespace ado::internal {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

[[noreturn]] void Malformed() {
  throw Error(DB_E_BADINITSTRING, "ADODB.Connection",
              "Format of the initialization string is not valid.");
}

// Reads one value from `text` at `at`, up to the ';' that ends it (consumed). A value that
// starts with a quote runs to the same quote followed by the ';' or the end of the text, so a
// quote inside a value (a file name may hold one) is kept as it stands.
std::string ReadValue(std::string_view text, size_t& at) {
  while (at < text.size() && kBlanks.find(text[at]) != std::string_view::npos) ++at;
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
    const char quote = text[at++];
    for (size_t close = text.find(quote, at); close != std::string_view::npos;
         close = text.find(quote, close + 1)) {
      const size_t end = std::min(text.find(';', close), text.size());
      if (!Trim(text.substr(close + 1, end - close - 1)).empty()) continue;
      std::string value(text.substr(at, close - at));
      at = end + 1;
      return value;
    }
    Malformed();
  }
  const size_t end = std::min(text.find(';', at), text.size());
  std::string value(Trim(text.substr(at, end - at)));
  at = end + 1;
  return value;
}

}  // namespace

Properties ParseConnectionString(std::string_view text) {
  Properties properties;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(';', at), text.size());
    if (Trim(text.substr(at, end - at)).empty()) {
      at = end + 1;
      continue;
    }
    const size_t equals = text.find('=', at);
    if (equals == std::string_view::npos || equals > end) Malformed();
    std::string name = base::AsciiLower(Trim(text.substr(at, equals - at)));
    if (name.empty()) Malformed();
    at = equals + 1;
    // A keyword given twice would let a value placed into the string (a file path) override
    // what the string around it fixes: the provider, the server, the login.
    if (!properties.emplace(std::move(name), ReadValue(text, at)).second) Malformed();
  }
  return properties;
}

}  // namespace ado::internal
