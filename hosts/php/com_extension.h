// The PHP extension "com": the classes COM and com_exception over platform/com, so that pages
// create the components by ProgID and call them late-bound, as PHP's own COM class lets them.
//
// Ownership: a COM object holds one reference to the IDispatch it wraps and releases it when
// PHP frees the object (at the latest when the request ends). Arguments converted for a call
// live for that call only.
//
// Threading: for PHP's non-thread-safe build (Debian's); everything runs on the thread of the
// request, and the ini handlers change the process environment.
#pragma once

// The standard library and the platform first: PHP's headers define macros (snprintf and
// others) that break them.
#include <optional>
#include <string>
#include <string_view>

#include "com/com.h"

#include <php.h>

#ifdef ZTS
#error "the COM extension is for PHP's non-thread-safe build"
#endif

namespace phpcom {

// What a page's strings are in. CP_ACP in a constructor means the page's default, the ini
// setting com.code_page.
enum class CodePage : zend_long { Utf8 = 65001, Korean = 949 };
inline constexpr zend_long kCpAcp = 0;
std::optional<CodePage> CodePageOf(zend_long number);
CodePage DefaultCodePage();

struct ComObject {
  com::ComPtr<IDispatch> dispatch;  // empty until the constructor has created the object
  CodePage codePage = CodePage::Utf8;
  zend_object std;  // last: PHP lays out declared properties behind it
};

inline ComObject& FromZend(zend_object* object) {
  return *reinterpret_cast<ComObject*>(reinterpret_cast<char*>(object) -
                                       offsetof(ComObject, std));
}

extern zend_class_entry* comClass;
extern zend_class_entry* comExceptionClass;

// Sets up the handlers of the COM class; called once from MINIT.
void RegisterComObject(zend_class_entry* ce);
// A new COM object around `dispatch` (one reference added), for results that are objects.
void WrapDispatch(IDispatch* dispatch, CodePage codePage, zval* out);

// Page string <-> BSTR text, in the page's code page. Throw std::bad_alloc.
std::u16string ToUtf16(std::string_view page, CodePage codePage);
std::string FromUtf16(std::u16string_view text, CodePage codePage);

// PHP value -> VARIANT: null, bool, int (VT_I4 when it fits, else VT_R8), float, string,
// COM objects. DISP_E_TYPEMISMATCH for arrays and other objects.
HRESULT ToVariant(zval* value, CodePage codePage, com::Variant& out);
// VARIANT -> PHP value; by-reference values are read through.
void FromVariant(const VARIANT& value, CodePage codePage, zval* out);

// Throws com_exception with `hr` as its code.
void ThrowComException(HRESULT hr, const std::string& message);
// "Unknown name", "Type mismatch", ...: a readable text for a failing HRESULT.
std::string DescribeHresult(HRESULT hr);

}  // namespace phpcom
