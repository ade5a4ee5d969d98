// BSTR and VARIANT: the Windows functions over them and the RAII helpers that own them. The
// ownership rules are those of com/types.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "com/types.h"

// ---------------------------------------------------------------------------------------------
// BSTR: uint32 byte length, UTF-16 text, 16-bit NUL. A null BSTR is the empty text. Embedded NULs
// are allowed and counted. Allocation failure (or an impossible length) returns nullptr.

BSTR SysAllocString(const OLECHAR* text);                      // nullptr text gives nullptr
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);  // text may be nullptr: zeroed
void SysFreeString(BSTR text);                                 // nullptr is fine
uint32_t SysStringLen(BSTR text);                              // characters; 0 for nullptr
uint32_t SysStringByteLen(BSTR text);

// ---------------------------------------------------------------------------------------------
// VARIANT functions. Supported value types: VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_INT, VT_UI1,
// VT_UI4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_BOOL, VT_ERROR, VT_DECIMAL, VT_DISPATCH,
// VT_UNKNOWN, each also VT_BYREF, and VT_VARIANT | VT_BYREF. Arrays (VT_ARRAY) and other types
// give DISP_E_BADVARTYPE.

void VariantInit(VARIANT* v);  // VT_EMPTY; does not free what v held
// Frees what v owns (BSTR, interface reference; nothing for VT_BYREF) and leaves VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Clears dest, then makes it a deep copy of src (BSTR copied, interfaces AddRef'd). A VT_BYREF
// source is copied as the reference; VariantCopyInd copies the value it points to.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);

// Converts src (dereferenced when VT_BYREF) to type vt into dest; dest may be src. On failure
// dest is left as it was. Conversions, as a script host makes them, in one fixed locale (the
// Korean system locale: "." decimal point, "," thousands, dates "2006-12-25 오후 3:05:09"):
//   numbers <-> numbers   range-checked (DISP_E_OVERFLOW); to integer types half to even
//   numbers  -> text      integers plainly; VT_R8/VT_R4 in the shortest text that reads back
//                         the same value, exponent form "1.5E+20" / "1E-05" outside 1E-04..1E+15;
//                         VT_CY and VT_DECIMAL exactly, trailing zeros dropped
//   text     -> numbers   optional blanks and sign, digits (with "," groups), ".", exponent;
//                         anything else DISP_E_TYPEMISMATCH
//   VT_BOOL  <-> others   True is -1, any nonzero number is True; to text "-1"/"0", or with
//                         VARIANT_ALPHABOOL "True"/"False"; text "True"/"False" in any case
//   VT_DATE  <-> others   the day number as a double; text "yyyy-mm-dd", "yyyy-mm-dd 오전|오후
//                         h:mm:ss", or the time alone when the day is 1899-12-30; read back
//                         also with "/" or "." between date parts, AM/PM, a 24-hour time
//   VT_EMPTY  -> anything zero, "" or False; VT_NULL only to VT_NULL (else DISP_E_TYPEMISMATCH)
//   VT_DISPATCH <-> VT_UNKNOWN through QueryInterface; objects to anything else: type mismatch
// Targets: VT_EMPTY (from Empty), VT_NULL, VT_I2, VT_I4, VT_INT, VT_UI1, VT_UI4, VT_R4, VT_R8,
// VT_CY, VT_DATE, VT_BSTR, VT_BOOL, VT_ERROR (from VT_ERROR), VT_DISPATCH, VT_UNKNOWN.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt);

namespace com {

// ---------------------------------------------------------------------------------------------
// RAII helpers for C++ users.

// Owns one BSTR (or none: the empty text). Move-only.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text);  // throws std::bad_alloc
  static Bstr Adopt(BSTR owned) {
    Bstr b;
    b.text_ = owned;
    return b;
  }
  // Code page 949 bytes to a BSTR; bytes that are not code page 949 become U+FFFD.
  static Bstr FromCp949(std::string_view cp949);
  ~Bstr() { SysFreeString(text_); }
  Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }

  BSTR Get() const { return text_; }
  BSTR Detach() { return std::exchange(text_, nullptr); }
  // Frees the text held and hands out the slot, for a callee's BSTR* out parameter.
  BSTR* Receive() {
    SysFreeString(std::exchange(text_, nullptr));
    return &text_;
  }
  uint32_t Length() const { return SysStringLen(text_); }
  std::u16string_view View() const { return {text_ ? text_ : u"", Length()}; }
  std::string ToCp949() const;

 private:
  BSTR text_ = nullptr;
};

// The text of a BSTR that someone else owns; a null BSTR is "".
inline std::u16string_view View(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }
// BSTR <-> code page 949 at the boundary: characters that code page 949 cannot hold, and lone
// surrogates, become "?"; embedded NULs pass through. Throw std::bad_alloc when memory runs out.
std::string ToCp949(BSTR text);
BSTR AllocCp949(std::string_view cp949);  // the caller owns the result

// A VARIANT that owns its value: cleared on destruction. Derives from VARIANT so that a
// Variant* is a VARIANT* for any call. Move-only; copy with CopyFrom.
class Variant : public VARIANT {
 public:
  Variant() : VARIANT{} {}
  explicit Variant(int32_t value) : Variant() {
    vt = VT_I4;
    lVal = value;
  }
  explicit Variant(double value) : Variant() {
    vt = VT_R8;
    dblVal = value;
  }
  explicit Variant(Bstr text) : Variant() {
    vt = VT_BSTR;
    bstrVal = text.Detach();
  }
  explicit Variant(std::u16string_view text) : Variant(Bstr(text)) {}
  static Variant Bool(bool value) {
    Variant v;
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
  }
  static Variant Null() {
    Variant v;
    v.vt = VT_NULL;
    return v;
  }
  ~Variant() { VariantClear(this); }
  Variant(Variant&& other) noexcept : VARIANT(other) { other.vt = VT_EMPTY; }
  Variant& operator=(Variant&& other) noexcept {
    std::swap(static_cast<VARIANT&>(*this), static_cast<VARIANT&>(other));
    return *this;
  }

  HRESULT CopyFrom(const VARIANT& source) { return VariantCopy(this, &source); }
  HRESULT ChangeType(VARTYPE type, uint16_t flags = 0) {
    return VariantChangeType(this, this, flags, type);
  }
  // Clears and hands out the VARIANT, for a callee's [out] / [out, retval] VARIANT*.
  VARIANT* Receive() {
    VariantClear(this);
    return this;
  }
  // Hands the value to `out` (an [out] parameter), freeing what `out` held; this becomes Empty.
  void MoveTo(VARIANT* out) {
    if (out == this) return;
    VariantClear(out);
    *out = *this;
    vt = VT_EMPTY;
  }
  VARIANT Detach() {
    const VARIANT value = *this;
    vt = VT_EMPTY;
    return value;
  }
  // The BSTR held, when vt is VT_BSTR; nullptr (the empty text) otherwise.
  BSTR Text() const { return vt == VT_BSTR ? bstrVal : nullptr; }
};

// Non-owning by-reference arguments, as a script passes its variables. `target` must outlive
// the call; nothing is freed when these VARIANTs are cleared.
VARIANT ByRef(VARIANT& target);                        // VT_VARIANT | VT_BYREF
VARIANT ByRef(int32_t& target, VARTYPE type = VT_I4);  // VT_I4 or VT_INT, | VT_BYREF
VARIANT ByRef(BSTR& target);                           // VT_BSTR | VT_BYREF

}  // namespace com
