// Values crossing between PHP and the components: strings in the page's code page, numbers,
// and the texts of failing HRESULTs.
#include <limits>

#include "text/cp949.h"

#include "com_extension.h"
#include <zend_exceptions.h>

namespace phpcom {

namespace {

// 2147483647 fits, but 2147483648 does not, and ToVariant then sends it as VT_R8.
bool FitsInt32(zend_long value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

void FromText(BSTR text, CodePage codePage, zval* out) {
  const std::string page = FromUtf16(com::View(text), codePage);
  ZVAL_STRINGL(out, page.data(), page.size());
}

}  // namespace

// Only these two numbers map to a code page. Every other number, including 0, gives nullopt for
// the caller to reject.
std::optional<CodePage> CodePageOf(zend_long number) {
  if (number == static_cast<zend_long>(CodePage::Utf8)) return CodePage::Utf8;
  if (number == static_cast<zend_long>(CodePage::Korean)) return CodePage::Korean;
  return std::nullopt;
}

std::u16string ToUtf16(std::string_view page, CodePage codePage) {
  return codePage == CodePage::Korean ? text::FromCp949(page) : text::Utf8ToUtf16(page);
}

std::string FromUtf16(std::u16string_view text, CodePage codePage) {
  return codePage == CodePage::Korean ? text::ToCp949(text) : text::Utf16ToUtf8(text);
}

HRESULT ToVariant(zval* value, CodePage codePage, com::Variant& out) {
  // Dereferencing means a by-reference argument is converted by the value its variable holds.
  ZVAL_DEREF(value);
  switch (Z_TYPE_P(value)) {
    // An undefined value goes to the component as VT_NULL, the same as null.
    case IS_UNDEF:
    case IS_NULL:
      out = com::Variant::Null();
      return S_OK;
    case IS_FALSE:
    case IS_TRUE:
      out = com::Variant::Bool(Z_TYPE_P(value) == IS_TRUE);
      return S_OK;
    // 3000000000 does not fit in VT_I4, so it goes as the double 3000000000.0.
    case IS_LONG:
      out = FitsInt32(Z_LVAL_P(value)) ? com::Variant(static_cast<int32_t>(Z_LVAL_P(value)))
                                       : com::Variant(static_cast<double>(Z_LVAL_P(value)));
      return S_OK;
    case IS_DOUBLE:
      out = com::Variant(Z_DVAL_P(value));
      return S_OK;
    case IS_STRING:
      out = com::Variant(ToUtf16({Z_STRVAL_P(value), Z_STRLEN_P(value)}, codePage));
      return S_OK;
    case IS_OBJECT:
      // instanceof also accepts subclasses of COM. A COM object whose constructor failed has no
      // IDispatch and gives E_INVALIDARG.
      if (instanceof_function(Z_OBJCE_P(value), comClass)) {
        IDispatch* dispatch = FromZend(Z_OBJ_P(value)).dispatch.Get();
        if (!dispatch) return E_INVALIDARG;
        // This AddRef is the reference that the VT_DISPATCH value placed in `out` holds.
        dispatch->AddRef();
        out = com::Variant();
        out.vt = VT_DISPATCH;
        out.pdispVal = dispatch;
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

void FromVariant(const VARIANT& value, CodePage codePage, zval* out) {
  com::Variant plain;
  // The output starts as null, so unhandled types, null pointers and failed conversions all give
  // null.
  ZVAL_NULL(out);
  if (value.vt & VT_BYREF) {
    // VariantCopyInd copies the referenced value into `plain`, and the recursion converts that
    // plain value. If the copy fails, the result stays null.
    if (SUCCEEDED(VariantCopyInd(&plain, &value))) FromVariant(plain, codePage, out);
    return;
  }
  switch (value.vt) {
    case VT_I2:
      ZVAL_LONG(out, value.iVal);
      break;
    case VT_I4:
    case VT_INT:
      ZVAL_LONG(out, value.lVal);
      break;
    case VT_UI1:
      ZVAL_LONG(out, value.bVal);
      break;
    case VT_UI4:
      ZVAL_LONG(out, value.ulVal);
      break;
    case VT_ERROR:
      // An error value reaches the page as its HRESULT number.
      ZVAL_LONG(out, value.scode);
      break;
    case VT_R4:
      ZVAL_DOUBLE(out, value.fltVal);
      break;
    case VT_R8:
      ZVAL_DOUBLE(out, value.dblVal);
      break;
    case VT_BOOL:
      ZVAL_BOOL(out, value.boolVal != VARIANT_FALSE);
      break;
    case VT_BSTR:
      FromText(value.bstrVal, codePage, out);
      break;
    case VT_DISPATCH:
      if (value.pdispVal) WrapDispatch(value.pdispVal, codePage, out);
      break;
    case VT_UNKNOWN: {
      com::ComPtr<IDispatch> dispatch;
      // An IUnknown that does not answer IDispatch leaves the result null.
      if (value.punkVal) value.punkVal->QueryInterface(IID_IDispatch, dispatch.ReceiveVoid());
      if (dispatch) WrapDispatch(dispatch.Get(), codePage, out);
      break;
    }
    case VT_CY:
    case VT_DECIMAL:
    case VT_DATE:
      // Exact as text: a float would round money and lose the date's form.
      if (SUCCEEDED(VariantChangeType(&plain, &value, 0, VT_BSTR)))
        FromText(plain.bstrVal, codePage, out);
      break;
    default:
      break;
  }
}

// Without a system message, the HRESULT is printed as eight hex digits from the highest nibble
// down. For example, 0x1234ABCD gives "Error 0x1234ABCD".
std::string DescribeHresult(HRESULT hr) {
  if (const char* text = com::SystemMessage(hr)) return text;
  std::string text = "Error 0x";
  for (int shift = 28; shift >= 0; shift -= 4)
    text += "0123456789ABCDEF"[(static_cast<uint32_t>(hr) >> shift) & 0xF];
  return text;
}

void ThrowComException(HRESULT hr, const std::string& message) {
  // PHP takes the message as C text: a NUL from a page's name is shown, not cut at.
  std::string shown;
  // Each NUL byte becomes the two characters backslash and zero, so "a\0b" appears in full rather
  // than as "a".
  for (const char c : message) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  zend_throw_exception(comExceptionClass, shown.c_str(), hr);
}

void ThrowComException(HRESULT hr) noexcept {
  const char* text = com::SystemMessage(hr);
  // Only the fixed or system text is passed, and nothing is built here, so this overload can run
  // when memory has run out.
  zend_throw_exception(comExceptionClass, text ? text : "Unexpected failure", hr);
}

}  // namespace phpcom
