// The extension's entry: ini settings, the classes, and the COM constructor.
#include <cstdlib>
#include <string>

#include "com_extension.h"
#include <ext/standard/info.h>
#include <php_ini.h>
#include <zend_exceptions.h>

namespace phpcom {

zend_class_entry* comExceptionClass = nullptr;

namespace {

// Where the registry store is for pages: a file the web server's user can read, not a
// per-user default below some service account's home.
constexpr char kDefaultRegistryFile[] = "/etc/com/registry.reg";

CodePage defaultCodePage = CodePage::Utf8;
// The environment's own choice of registry store, restored when the setting is emptied.
std::optional<std::string> environmentRegistryFile;

ZEND_INI_MH(OnUpdateCodePage) {
  const std::string_view value(ZSTR_VAL(new_value), ZSTR_LEN(new_value));
  if (value.empty()) {
    defaultCodePage = CodePage::Utf8;
    return SUCCESS;
  }
  const std::optional<CodePage> codePage =
      CodePageOf(ZEND_STRTOL(ZSTR_VAL(new_value), nullptr, 10));
  if (!codePage || std::to_string(static_cast<zend_long>(*codePage)) != value) return FAILURE;
  defaultCodePage = *codePage;
  return SUCCESS;
}

// platform/com reads COM_REGISTRY_FILE at each activation, so the setting is handed to it
// there. Safe only because this build of PHP runs one request per process at a time.
ZEND_INI_MH(OnUpdateRegistryFile) {
  if (ZSTR_LEN(new_value) > 0) {
    setenv("COM_REGISTRY_FILE", ZSTR_VAL(new_value), 1);
  } else if (environmentRegistryFile) {
    setenv("COM_REGISTRY_FILE", environmentRegistryFile->c_str(), 1);
  } else {
    unsetenv("COM_REGISTRY_FILE");
  }
  return SUCCESS;
}

PHP_INI_BEGIN()
PHP_INI_ENTRY("com.code_page", "", PHP_INI_ALL, OnUpdateCodePage)
PHP_INI_ENTRY("com.registry_file", kDefaultRegistryFile, PHP_INI_SYSTEM, OnUpdateRegistryFile)
PHP_INI_END()

HRESULT CreateObject(std::u16string_view name, com::ComPtr<IDispatch>& dispatch) {
  // The lookups read NUL-terminated text: a NUL inside would name another class.
  if (name.find(u'\0') != std::u16string_view::npos) return CO_E_CLASSSTRING;
  const std::u16string text(name);
  CLSID clsid{};
  HRESULT hr = !text.empty() && text[0] == u'{' ? CLSIDFromString(text.c_str(), &clsid)
                                                : CLSIDFromProgID(text.c_str(), &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          dispatch.ReceiveVoid());
}

// new COM(string $module_name, $server_name = null, int $codepage = CP_ACP, string $typelib)
PHP_METHOD(COM, __construct) {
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

  ComObject& self = FromZend(Z_OBJ_P(ZEND_THIS));
  if (server && Z_TYPE_P(server) != IS_NULL) {
    ThrowComException(E_INVALIDARG, "Only in-process servers of this machine can be created");
    return;
  }
  const std::optional<CodePage> codePage =
      number == kCpAcp ? DefaultCodePage() : CodePageOf(number);
  if (!codePage) {
    ThrowComException(E_INVALIDARG, "Code page " + std::to_string(number) +
                                        " is not supported (65001 for UTF-8, 949 for Korean)");
    return;
  }
  self.codePage = *codePage;
  const std::string progId(ZSTR_VAL(name), ZSTR_LEN(name));
  try {
    const HRESULT hr = CreateObject(ToUtf16(progId, self.codePage), self.dispatch);
    if (FAILED(hr))
      ThrowComException(hr, "Failed to create COM object `" + progId +
                                "': " + DescribeHresult(hr) + " (registry store " +
                                com::RegistryStorePath() + ")");
  } catch (const std::exception&) {
    ThrowComException(E_OUTOFMEMORY, DescribeHresult(E_OUTOFMEMORY));
  }
}

ZEND_BEGIN_ARG_INFO_EX(kConstructArguments, 0, 0, 1)
ZEND_ARG_TYPE_INFO(0, module_name, IS_STRING, 0)
ZEND_ARG_INFO(0, server_name)
ZEND_ARG_TYPE_INFO(0, codepage, IS_LONG, 0)
ZEND_ARG_TYPE_INFO(0, typelib, IS_STRING, 0)
ZEND_END_ARG_INFO()

const zend_function_entry kComMethods[] = {
    PHP_ME(COM, __construct, kConstructArguments, ZEND_ACC_PUBLIC) PHP_FE_END};

PHP_MINIT_FUNCTION(com) {
  if (const char* path = std::getenv("COM_REGISTRY_FILE"); path && *path)
    environmentRegistryFile = path;
  REGISTER_INI_ENTRIES();
  REGISTER_LONG_CONSTANT("CP_ACP", kCpAcp, CONST_CS | CONST_PERSISTENT);
  REGISTER_LONG_CONSTANT("CP_UTF8", static_cast<zend_long>(CodePage::Utf8),
                         CONST_CS | CONST_PERSISTENT);

  zend_class_entry ce;
  INIT_CLASS_ENTRY(ce, "COM", kComMethods);
  zend_class_entry* com = zend_register_internal_class(&ce);
  com->ce_flags |= ZEND_ACC_NOT_SERIALIZABLE;
  RegisterComObject(com);

  INIT_CLASS_ENTRY(ce, "com_exception", nullptr);
  comExceptionClass = zend_register_internal_class_ex(&ce, zend_ce_exception);
  comExceptionClass->ce_flags |= ZEND_ACC_FINAL;
  return SUCCESS;
}

PHP_MSHUTDOWN_FUNCTION(com) {
  UNREGISTER_INI_ENTRIES();
  return SUCCESS;
}

PHP_MINFO_FUNCTION(com) {
  php_info_print_table_start();
  php_info_print_table_row(2, "COM support", "enabled");
  php_info_print_table_row(2, "Registry store", com::RegistryStorePath().c_str());
  php_info_print_table_end();
  DISPLAY_INI_ENTRIES();
}

}  // namespace

CodePage DefaultCodePage() { return defaultCodePage; }

}  // namespace phpcom

zend_module_entry com_module_entry = {
    STANDARD_MODULE_HEADER,
    "com",
    nullptr,
    phpcom::ZEND_MODULE_STARTUP_N(com),
    phpcom::ZEND_MODULE_SHUTDOWN_N(com),
    nullptr,
    nullptr,
    phpcom::ZEND_MODULE_INFO_N(com),
    "1.0",
    STANDARD_MODULE_PROPERTIES,
};

ZEND_GET_MODULE(com)
