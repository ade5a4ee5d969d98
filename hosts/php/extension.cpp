// The extension's entry: module globals and ini settings, the classes, and the COM constructor.
#include <string>

#include "com/registry.h"
#include "com_extension.h"
#include <ext/standard/info.h>
#include <php_ini.h>
#include <zend_exceptions.h>

#include "com_arginfo.h"

ZEND_DECLARE_MODULE_GLOBALS(com)

namespace phpcom {

zend_class_entry* comExceptionClass = nullptr;

namespace {

// Where the registry store is for pages: a file the web server's user can read, not a
// per-user default below some service account's home.
constexpr char kDefaultRegistryFile[] = "/etc/com/registry.reg";

// Accepts an empty value, which means UTF-8, or the exact decimal number of a supported code page.
// A rejected value returns FAILURE, so the engine keeps the setting it had.
ZEND_INI_MH(OnUpdateCodePage) {
  return EngineCall(
      [&] {
        const std::string_view value(ZSTR_VAL(new_value), ZSTR_LEN(new_value));
        std::optional<CodePage> codePage = CodePage::Utf8;
        if (!value.empty()) {
          codePage = CodePageOf(ZEND_STRTOL(ZSTR_VAL(new_value), nullptr, 10));
          // strtol reads a leading number and ignores what follows, so the text must also equal
          // the number printed back. "949" passes, but "0949" and "949x" both parse to 949 and
          // fail this comparison. "1252" gives no code page and fails.
          if (!codePage || std::to_string(static_cast<zend_long>(*codePage)) != value)
            return FAILURE;
        }
        *reinterpret_cast<CodePage*>(ZEND_INI_GET_ADDR()) = *codePage;
        return SUCCESS;
      },
      FAILURE);
}

PHP_INI_BEGIN()
STD_PHP_INI_ENTRY("com.code_page", "", PHP_INI_ALL, OnUpdateCodePage, code_page,
                  zend_com_globals, com_globals)
STD_PHP_INI_ENTRY("com.registry_file", kDefaultRegistryFile, PHP_INI_SYSTEM, OnUpdateString,
                  registry_file, zend_com_globals, com_globals)
PHP_INI_END()

// The store that pages create from is the setting's, handed to the platform for this thread:
// the environment, which a page can change with putenv, plays no part.
void NameRegistryStore() {
  // An empty or unset setting falls back to the built-in path, so the platform is always handed a
  // store.
  const char* setting = COM_G(registry_file);
  com::UseRegistryStore(setting && *setting ? setting : kDefaultRegistryFile);
}

// Text starting with '{' is parsed as a CLSID string, and anything else as a ProgID. Either step's
// failing HRESULT is returned unchanged. Only in-process servers are asked for, and IDispatch is
// requested at creation.
HRESULT CreateObject(std::u16string_view name, com::ComPtr<IDispatch>& dispatch) {
  // The lookups read NUL-terminated text: a NUL inside would name another class.
  if (name.find(u'\0') != std::u16string_view::npos) return CO_E_CLASSSTRING;
  // The copy gives the lookups NUL-terminated text, which a string_view does not guarantee.
  const std::u16string text(name);
  CLSID clsid{};
  HRESULT hr = !text.empty() && text[0] == u'{' ? CLSIDFromString(text.c_str(), &clsid)
                                                : CLSIDFromProgID(text.c_str(), &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          dispatch.ReceiveVoid());
}

// The ini entries are registered before the classes, so the globals hold their values.
// RegisterComObject also fills the method template that every method stub copies.
PHP_MINIT_FUNCTION(com) {
  return EngineCall(
      [&] {
        REGISTER_INI_ENTRIES();
        register_com_symbols(module_number);
        RegisterComObject(register_class_COM());
        comExceptionClass = register_class_com_exception(zend_ce_exception);
        return SUCCESS;
      },
      FAILURE);
}

PHP_MSHUTDOWN_FUNCTION(com) noexcept {
  UNREGISTER_INI_ENTRIES();
  return SUCCESS;
}

// Each request gets an empty stub table, and RSHUTDOWN destroys it. Stubs handed out during a
// request do not outlive it.
PHP_RINIT_FUNCTION(com) noexcept {
#if defined(COMPILE_DL_COM) && defined(ZTS)
  ZEND_TSRMLS_CACHE_UPDATE();
#endif
  StartMethodStubs();
  return SUCCESS;
}

PHP_RSHUTDOWN_FUNCTION(com) noexcept {
  FreeMethodStubs();
  return SUCCESS;
}

// The store is named first, so the path printed is the one this thread's setting selects.
PHP_MINFO_FUNCTION(com) {
  EngineCall([&] {
    NameRegistryStore();
    php_info_print_table_start();
    php_info_print_table_row(2, "COM support", "enabled");
    php_info_print_table_row(2, "Registry store", com::RegistryStorePath().c_str());
    php_info_print_table_end();
    DISPLAY_INI_ENTRIES();
  });
}

// new COM(string $module_name, $server_name = null, int $codepage = CP_ACP, string $typelib)
void Construct(INTERNAL_FUNCTION_PARAMETERS) {
  zend_string* name = nullptr;
  zval* server = nullptr;
  zend_long number = kCpAcp;
  zend_string* typeLibrary = nullptr;
  ZEND_PARSE_PARAMETERS_START(1, 4)
  Z_PARAM_STR(name)
  Z_PARAM_OPTIONAL
  Z_PARAM_ZVAL(server)
  Z_PARAM_LONG(number)
  Z_PARAM_STR(typeLibrary)
  ZEND_PARSE_PARAMETERS_END();
  static_cast<void>(typeLibrary);  // type libraries are recorded, not served: nothing to load

  // self.dispatch stays empty when any check below throws, so later calls on the object fail with
  // "not created".
  ComObject& self = FromZend(Z_OBJ_P(ZEND_THIS));
  if (server && Z_TYPE_P(server) != IS_NULL) {
    ThrowComException(E_INVALIDARG, "Only in-process servers of this machine can be created");
    return;
  }
  // CP_ACP (0) takes the com.code_page default. Any other number must be 65001 or 949, or the
  // constructor throws.
  const std::optional<CodePage> codePage =
      number == kCpAcp ? DefaultCodePage() : CodePageOf(number);
  if (!codePage) {
    ThrowComException(E_INVALIDARG, "Code page " + std::to_string(number) +
                                        " is not supported (65001 for UTF-8, 949 for Korean)");
    return;
  }
  self.codePage = *codePage;
  const std::string progId(ZSTR_VAL(name), ZSTR_LEN(name));
  // The store is named right before creation, because the platform keeps it per thread.
  NameRegistryStore();
  const HRESULT hr = CreateObject(ToUtf16(progId, self.codePage), self.dispatch);
  if (FAILED(hr))
    ThrowComException(hr, "Failed to create COM object `" + progId + "': " +
                              DescribeHresult(hr) + " (registry store " +
                              com::RegistryStorePath() + ")");
}

}  // namespace

// This is the per-thread value that OnUpdateCodePage last stored.
CodePage DefaultCodePage() { return COM_G(code_page); }

}  // namespace phpcom

// The code page starts as UTF-8 until the ini handler runs. A null registry_file makes
// NameRegistryStore use the default path.
static PHP_GINIT_FUNCTION(com) noexcept {
#if defined(COMPILE_DL_COM) && defined(ZTS)
  ZEND_TSRMLS_CACHE_UPDATE();
#endif
  com_globals->code_page = phpcom::CodePage::Utf8;
  com_globals->registry_file = nullptr;
}

ZEND_METHOD(COM, __construct) {
  // The guard turns a std::bad_alloc from text conversion or message building into com_exception.
  phpcom::EngineCall([&] { phpcom::Construct(INTERNAL_FUNCTION_PARAM_PASSTHRU); });
}

zend_module_entry com_module_entry = {
    STANDARD_MODULE_HEADER,
    "com",
    nullptr,
    phpcom::ZEND_MODULE_STARTUP_N(com),
    phpcom::ZEND_MODULE_SHUTDOWN_N(com),
    phpcom::ZEND_MODULE_ACTIVATE_N(com),
    phpcom::ZEND_MODULE_DEACTIVATE_N(com),
    phpcom::ZEND_MODULE_INFO_N(com),
    "1.0",
    PHP_MODULE_GLOBALS(com),
    PHP_GINIT(com),
    nullptr,
    nullptr,
    STANDARD_MODULE_PROPERTIES_EX,
};

#ifdef COMPILE_DL_COM
#ifdef ZTS
ZEND_TSRMLS_CACHE_DEFINE()
#endif
ZEND_GET_MODULE(com)
#endif
