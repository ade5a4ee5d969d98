// des_reference HASHKEY MESSAGE: prints what the Encrypt component's own code gives for the
// UTF-8 MESSAGE (in code page 949, as the module sees it), or "unusable key".
#include <cstdio>
#include <optional>
#include <string>

#include "encrypt.h"
#include "text/cp949.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: des_reference HASHKEY MESSAGE\n", stderr);
    return 2;
  }
  qelo::Encrypt encrypt;
  encrypt.SetHashKey(argv[1]);
  const std::optional<std::string> result = encrypt.DesEncrypt(text::Utf8ToCp949(argv[2]));
  std::puts(result ? result->c_str() : "unusable key");
  return 0;
}
