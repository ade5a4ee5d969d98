// BSTR allocation and the code page 949 boundary.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "com/bstr_variant.h"
#include "text/cp949.h"

namespace {

// The block is [uint32 byte length][text][char16_t NUL]; the BSTR points at the text.
constexpr size_t kPrefix = sizeof(uint32_t);

// The length sits just before the text, so one uint32 back from a BSTR is the address malloc
// returned.
uint32_t* Header(BSTR text) { return reinterpret_cast<uint32_t*>(text) - 1; }

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<uint32_t>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
  // The byte length must fit the uint32 prefix.
  if (length > (std::numeric_limits<uint32_t>::max() - kPrefix) / sizeof(OLECHAR) - 1)
    return nullptr;
  // At the largest allowed length, 2147483644, bytes is 4294967288 and the whole block 4294967294,
  // still within uint32.
  const size_t bytes = size_t{length} * sizeof(OLECHAR);
  void* block = std::malloc(kPrefix + bytes + sizeof(OLECHAR));
  if (!block) return nullptr;
  *static_cast<uint32_t*>(block) = static_cast<uint32_t>(bytes);
  BSTR result = reinterpret_cast<BSTR>(static_cast<char*>(block) + kPrefix);
  if (text)
    std::memcpy(result, text, bytes);
  else
    std::memset(result, 0, bytes);
  // The terminator is written after the copy too, so `text` need not end in NUL.
  result[length] = u'\0';
  return result;
}

void SysFreeString(BSTR text) {
  // Frees from the header, the address malloc returned, never from the text pointer.
  if (text) std::free(Header(text));
}

uint32_t SysStringByteLen(BSTR text) { return text ? *Header(text) : 0; }

uint32_t SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

namespace com {

Bstr::Bstr(std::u16string_view text)
    : text_(SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()))) {
  // An empty view still allocates a zero-length BSTR; only a failed allocation throws.
  if (!text_) throw std::bad_alloc();
}

// Adopt takes the BSTR without copying; AllocCp949 has already thrown if memory ran out.
Bstr Bstr::FromCp949(std::string_view cp949) { return Adopt(AllocCp949(cp949)); }

std::string Bstr::ToCp949() const { return com::ToCp949(text_); }

std::string ToCp949(BSTR text) { return text::ToCp949(View(text)); }

BSTR AllocCp949(std::string_view cp949) {
  const std::u16string utf16 = text::FromCp949(cp949);
  BSTR result = SysAllocStringLen(utf16.data(), static_cast<uint32_t>(utf16.size()));
  if (!result) throw std::bad_alloc();
  return result;
}

}  // namespace com
