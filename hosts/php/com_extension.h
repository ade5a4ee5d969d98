// The PHP extension "com": the classes COM and com_exception over platform/com, so that pages
// create the components by ProgID and call them late-bound, as PHP's own COM class lets them.
//
// Ownership: a COM object holds one reference to the IDispatch it wraps and releases it when
// PHP frees the object (at the latest when the request ends). Arguments converted for a call
// live for that call only.
//
// Threading: settings live in the module globals and the registry store is named to the
// platform per thread, so a thread-safe PHP may run requests side by side.
#pragma once

// A phpize build says in config.h that this is a shared extension (COMPILE_DL_COM); CMake
// defines it on the command line.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

// The standard library and the platform first: PHP's headers define macros (snprintf and
// others) that break them.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "com/boundary.h"
#include "com/bstr_variant.h"

#include <php.h>

namespace phpcom {

// What a page's strings are in. CP_ACP in a constructor means the page's default, the ini
// setting com.code_page.
enum class CodePage : zend_long { Utf8 = 65001, Korean = 949 };
inline constexpr zend_long kCpAcp = 0;
inline constexpr zend_long kCpUtf8 = static_cast<zend_long>(CodePage::Utf8);
std::optional<CodePage> CodePageOf(zend_long number);
CodePage DefaultCodePage();

}  // namespace phpcom

ZEND_BEGIN_MODULE_GLOBALS(com)
  phpcom::CodePage code_page;  // com.code_page
  char* registry_file;         // com.registry_file
  HashTable method_stubs;      // this request's method stubs by name (see GetMethod)
ZEND_END_MODULE_GLOBALS(com)

ZEND_EXTERN_MODULE_GLOBALS(com)
#define COM_G(v) ZEND_MODULE_GLOBALS_ACCESSOR(com, v)
#if defined(ZTS) && defined(COMPILE_DL_COM)
ZEND_TSRMLS_CACHE_EXTERN()
#endif

namespace phpcom {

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
// The method stubs of one request (see GetMethod): made empty at its start, freed at its end.
void StartMethodStubs() noexcept;
void FreeMethodStubs() noexcept;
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
// The same with the HRESULT's own text; needs no memory of its own, so it serves where memory
// ran out.
void ThrowComException(HRESULT hr) noexcept;

// Every function the engine calls (object handlers, methods, ini handlers, module hooks) runs
// its body inside this guard, or is noexcept when nothing in it can throw: a C++ exception
// cannot cross the engine's C frames. An exception
// becomes com_exception on the page (E_OUTOFMEMORY when memory ran out, E_UNEXPECTED
// otherwise) and the engine receives `failed`.
template <class Body>
auto EngineCall(Body&& body, std::invoke_result_t<Body&> failed) noexcept {
  return com::Guard(body, [&](HRESULT hr) {
    ThrowComException(hr);
    return failed;
  });
}
template <class Body>
void EngineCall(Body&& body) noexcept {
  com::Guard(body, [](HRESULT hr) { ThrowComException(hr); });
}
// "Unknown name", "Type mismatch", ...: a readable text for a failing HRESULT.
std::string DescribeHresult(HRESULT hr);

}  // namespace phpcom
