// The COM class's object handlers: method calls and property access by name, late-bound
// through IDispatch.
#include <cstring>
#include <new>
#include <vector>

#include "com/dispatch.h"
#include "com_extension.h"
#include <zend_exceptions.h>

namespace phpcom {

zend_class_entry* comClass = nullptr;

namespace {

zend_object_handlers handlers;

// Every argument prefers to go by reference: a variable then reaches the component as
// VT_VARIANT | VT_BYREF and receives what an [out] parameter writes, as a variable did in the
// pages' original language; a literal still goes by value. Without type information there is
// no telling [in] from [out] before the call.
ZEND_BEGIN_ARG_INFO_EX(kCallArguments, 0, 0, 0)
ZEND_ARG_VARIADIC_INFO(ZEND_SEND_PREFER_REF, arguments)
ZEND_END_ARG_INFO()

// What every method stub is, but its name.
zend_internal_function methodTemplate;

struct Arguments {
  std::vector<com::Variant> values;  // in the page's order
  std::vector<VARIANT> passed;       // DISPPARAMS order: the last argument first
  std::vector<VARIANT> before;       // what each by-reference value held before the call
};

bool Require(const ComObject& self) {
  if (self.dispatch) return true;
  ThrowComException(E_UNEXPECTED, "The COM object was not created");
  return false;
}

// The DISPID of `name`, or the failure of looking it up.
HRESULT LookUp(const ComObject& self, zend_string* name, DISPID& dispid) {
  dispid = DISPID_UNKNOWN;
  if (!self.dispatch) return E_UNEXPECTED;
  // Names are looked up as NUL-terminated text: "Echo\0x" must not find Echo.
  if (std::memchr(ZSTR_VAL(name), '\0', ZSTR_LEN(name))) return DISP_E_UNKNOWNNAME;
  com::Bstr text(ToUtf16({ZSTR_VAL(name), ZSTR_LEN(name)}, self.codePage));
  OLECHAR* names[] = {text.Get()};
  return self.dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid);
}

void ThrowLookUpFailure(zend_string* name, HRESULT hr) {
  ThrowComException(hr, "Unable to lookup `" + std::string(ZSTR_VAL(name), ZSTR_LEN(name)) +
                            "': " + DescribeHresult(hr));
}

// LookUp for a page's access: a failure throws com_exception.
bool Find(const ComObject& self, zend_string* name, DISPID& dispid) {
  if (!Require(self)) return false;
  const HRESULT hr = LookUp(self, name, dispid);
  if (FAILED(hr)) ThrowLookUpFailure(name, hr);
  return SUCCEEDED(hr);
}

// Converts the page's arguments; a variable's value is passed by reference so that the
// component can write it.
HRESULT PrepareArguments(const ComObject& self, zval* args, uint32_t count, Arguments& out,
                         uint32_t& failed) {
  out.values.resize(count);
  out.passed.resize(count);
  out.before.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const HRESULT hr = ToVariant(&args[i], self.codePage, out.values[i]);
    if (FAILED(hr)) {
      failed = i;
      return hr;
    }
    VARIANT& slot = out.passed[count - 1 - i];
    slot = Z_ISREF(args[i]) ? com::ByRef(out.values[i]) : out.values[i];
    out.before[i] = out.values[i];
  }
  return S_OK;
}

// Hands what the component wrote into by-reference arguments back to the page's variables.
void WriteBack(const ComObject& self, zval* args, Arguments& arguments) {
  for (size_t i = 0; i < arguments.values.size(); ++i) {
    if (!Z_ISREF(args[i])) continue;
    if (std::memcmp(&arguments.before[i], &arguments.values[i], sizeof(VARIANT)) == 0) continue;
    zval value;
    FromVariant(arguments.values[i], self.codePage, &value);
    ZEND_TRY_ASSIGN_REF_TMP(&args[i], &value);
  }
}

std::string FailureMessage(const ComObject& self, HRESULT hr, EXCEPINFO& exception,
                           uint32_t argumentError, size_t count) {
  com::Bstr source = com::Bstr::Adopt(exception.bstrSource);
  com::Bstr description = com::Bstr::Adopt(exception.bstrDescription);
  com::Bstr helpFile = com::Bstr::Adopt(exception.bstrHelpFile);
  switch (hr) {
    case DISP_E_EXCEPTION:
      return "Source: " + FromUtf16(source.View(), self.codePage) +
             "\nDescription: " + FromUtf16(description.View(), self.codePage);
    case DISP_E_TYPEMISMATCH:
    case DISP_E_OVERFLOW:
    case DISP_E_PARAMNOTOPTIONAL:
    case DISP_E_PARAMNOTFOUND:
      // argumentError counts from the last argument, as DISPPARAMS holds them.
      if (argumentError < count)
        return "Parameter " + std::to_string(count - argumentError) + ": " + DescribeHresult(hr);
      return DescribeHresult(hr);
    default:
      return DescribeHresult(hr);
  }
}

// "`Name': ", which starts every failure message of a call by name.
std::string MemberPrefix(const zend_string* name) {
  return "`" + std::string(ZSTR_VAL(name), ZSTR_LEN(name)) + "': ";
}

// One call of member `name` (`dispid`); the result, when `result` is given, goes there. False
// when it threw. Every message names the member as the page wrote it: a page calls many.
bool Invoke(ComObject& self, zend_string* name, DISPID dispid, uint16_t flags, zval* args,
            uint32_t count, zval* result) {
  if (!Require(self)) return false;
  const std::string member = MemberPrefix(name);
  Arguments arguments;
  uint32_t failed = 0;
  if (const HRESULT hr = PrepareArguments(self, args, count, arguments, failed); FAILED(hr)) {
    ThrowComException(hr, member + "Parameter " + std::to_string(failed + 1) +
                              ": arrays and objects other than COM cannot be passed");
    return false;
  }
  com::Variant value;
  EXCEPINFO exception{};
  uint32_t argumentError = 0;
  const HRESULT hr = com::InvokeMember(self.dispatch.Get(), dispid, flags, arguments.passed,
                                       &value, &exception, &argumentError);
  if (FAILED(hr)) {
    const HRESULT code =
        hr == DISP_E_EXCEPTION && FAILED(exception.scode) ? exception.scode : hr;
    ThrowComException(code,
                      member + FailureMessage(self, hr, exception, argumentError, count));
    return false;
  }
  // S_FALSE is a result like any other: the components report their failures through it.
  WriteBack(self, args, arguments);
  if (result) FromVariant(value, self.codePage, result);
  return true;
}

// A method stub's handler, for a direct call and for a closure made from the stub alike: the
// object is the call's $this, the method its name.
void CallMethod(zend_execute_data* execute_data, zval* return_value) {
  EngineCall([&] {
    ComObject& self = FromZend(Z_OBJ(EX(This)));
    DISPID dispid = DISPID_UNKNOWN;
    if (!Find(self, EX(func)->common.function_name, dispid)) return;
    if (ZEND_CALL_INFO(execute_data) & ZEND_CALL_HAS_EXTRA_NAMED_PARAMS) {
      // Parameter names are not known without type information.
      ThrowComException(DISP_E_NONAMEDARGS, MemberPrefix(EX(func)->common.function_name) +
                                                DescribeHresult(DISP_E_NONAMEDARGS));
      return;
    }
    Invoke(self, EX(func)->common.function_name, dispid, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
           ZEND_CALL_ARG(execute_data, 1), ZEND_NUM_ARGS(), return_value);
  });
}

void FreeMethodStub(zval* entry) noexcept {
  auto* stub = static_cast<zend_internal_function*>(Z_PTR_P(entry));
  zend_string_release(stub->function_name);
  efree(stub);
}

// The function PHP calls for a method name: one stub per name and request, shared by every COM
// object, that looks the name up when it is called. Being no trampoline, a stub may become a
// closure (Closure::fromCallable, $object->Method(...)), and the engine never frees it: the
// request's table owns it, and closures keep no reference to their function's name, so it
// lives until the request ends. PHP also asks for methods without calling them (method_exists,
// is_callable): nothing is looked up or thrown here.
zend_function* GetMethod(zend_object**, zend_string* name, const zval*) {
  return EngineCall(
      [&] {
        HashTable* stubs = &COM_G(method_stubs);
        auto* stub = static_cast<zend_internal_function*>(zend_hash_find_ptr(stubs, name));
        if (!stub) {
          stub = static_cast<zend_internal_function*>(emalloc(sizeof(zend_internal_function)));
          *stub = methodTemplate;
          stub->function_name = zend_string_copy(name);
          zend_hash_add_new_ptr(stubs, name, stub);
        }
        return reinterpret_cast<zend_function*>(stub);
      },
      static_cast<zend_function*>(nullptr));
}

// A quiet read ($object->name ?? ...) gives null for a name the object does not have.
zval* ReadProperty(zend_object* object, zend_string* name, int type, void**, zval* rv) {
  ZVAL_NULL(rv);
  EngineCall([&] {
    ComObject& self = FromZend(object);
    DISPID dispid = DISPID_UNKNOWN;
    if (type == BP_VAR_IS ? SUCCEEDED(LookUp(self, name, dispid)) : Find(self, name, dispid))
      Invoke(self, name, dispid, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0, rv);
  });
  return rv;
}

zval* WriteProperty(zend_object* object, zend_string* name, zval* value, void**) {
  EngineCall([&] {
    ComObject& self = FromZend(object);
    DISPID dispid = DISPID_UNKNOWN;
    if (!Find(self, name, dispid)) return;
    // By value: the property's new value is the page's, not a variable to write back into.
    zval copy;
    ZVAL_COPY_DEREF(&copy, value);
    Invoke(self, name, dispid, DISPATCH_PROPERTYPUT, &copy, 1, nullptr);
    zval_ptr_dtor(&copy);
  });
  return value;
}

// isset() and empty() read the property; property_exists() only looks the name up. None of
// them throws: a property that cannot be read is not set.
int HasProperty(zend_object* object, zend_string* name, int check, void**) {
  return EngineCall(
      [&] {
        ComObject& self = FromZend(object);
        DISPID dispid = DISPID_UNKNOWN;
        if (FAILED(LookUp(self, name, dispid))) return 0;
        if (check == ZEND_PROPERTY_EXISTS) return 1;
        zval value;
        if (!Invoke(self, name, dispid, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0,
                    &value)) {
          zend_clear_exception();
          return 0;
        }
        const int answer = check == ZEND_PROPERTY_NOT_EMPTY ? i_zend_is_true(&value)
                                                            : Z_TYPE(value) != IS_NULL;
        zval_ptr_dtor(&value);
        return answer;
      },
      0);
}

void UnsetProperty(zend_object*, zend_string*, void**) noexcept {
  zend_throw_error(nullptr, "Cannot delete properties of a COM object");
}

zval* GetPropertyPointer(zend_object*, zend_string*, int, void**) noexcept { return nullptr; }

HashTable* GetProperties(zend_object*) noexcept {
  return const_cast<HashTable*>(&zend_empty_array);
}

// Nothing for the cycle collector: the object holds no PHP values. The standard handler would
// hand it the shared, read-only empty array above, and marking that crashes (a closure over a
// COM object met by gc_collect_cycles).
HashTable* GetGc(zend_object*, zval** table, int* count) noexcept {
  *table = nullptr;
  *count = 0;
  return nullptr;
}

// Two COM objects are equal when they are the same component object (COM identity: the same
// IUnknown).
int Compare(zval* left, zval* right) {
  ZEND_COMPARE_OBJECTS_FALLBACK(left, right);
  const auto identity = [](zval* value) {
    com::ComPtr<IUnknown> unknown;
    if (IDispatch* dispatch = FromZend(Z_OBJ_P(value)).dispatch.Get())
      dispatch->QueryInterface(IID_IUnknown, unknown.ReceiveVoid());
    return reinterpret_cast<uintptr_t>(unknown.Get());
  };
  return EngineCall(
      [&] { return Z_OBJ_P(left) == Z_OBJ_P(right) || identity(left) == identity(right) ? 0 : 1; },
      1);
}

zend_object* CreateObject(zend_class_entry* ce) noexcept {
  auto* self = static_cast<ComObject*>(zend_object_alloc(sizeof(ComObject), ce));
  new (&self->dispatch) com::ComPtr<IDispatch>();
  self->codePage = DefaultCodePage();
  zend_object_std_init(&self->std, ce);
  object_properties_init(&self->std, ce);
  self->std.handlers = &handlers;
  return &self->std;
}

void FreeObject(zend_object* object) noexcept {
  ComObject& self = FromZend(object);
  self.dispatch.~ComPtr();
  zend_object_std_dtor(object);
}

}  // namespace

void RegisterComObject(zend_class_entry* ce) {
  comClass = ce;
  ce->create_object = CreateObject;
  std::memcpy(&handlers, &std_object_handlers, sizeof handlers);
  handlers.offset = offsetof(ComObject, std);
  handlers.free_obj = FreeObject;
  handlers.clone_obj = nullptr;
  handlers.read_property = ReadProperty;
  handlers.write_property = WriteProperty;
  handlers.has_property = HasProperty;
  handlers.unset_property = UnsetProperty;
  handlers.get_property_ptr_ptr = GetPropertyPointer;
  handlers.get_properties = GetProperties;
  handlers.get_gc = GetGc;
  handlers.get_method = GetMethod;
  handlers.compare = Compare;

  std::memset(&methodTemplate, 0, sizeof methodTemplate);
  methodTemplate.type = ZEND_INTERNAL_FUNCTION;
  // Never cached by a call site: a stub belongs to one request.
  methodTemplate.fn_flags = ZEND_ACC_PUBLIC | ZEND_ACC_VARIADIC | ZEND_ACC_NEVER_CACHE;
  methodTemplate.arg_info = const_cast<zend_internal_arg_info*>(kCallArguments + 1);
  methodTemplate.handler = CallMethod;
  methodTemplate.scope = ce;
  zend_set_function_arg_flags(reinterpret_cast<zend_function*>(&methodTemplate));
}

void StartMethodStubs() noexcept {
  zend_hash_init(&COM_G(method_stubs), 8, nullptr, FreeMethodStub, 0);
}

void FreeMethodStubs() noexcept { zend_hash_destroy(&COM_G(method_stubs)); }

void WrapDispatch(IDispatch* dispatch, CodePage codePage, zval* out) {
  object_init_ex(out, comClass);
  ComObject& self = FromZend(Z_OBJ_P(out));
  self.dispatch = com::ComPtr<IDispatch>(dispatch);
  self.codePage = codePage;
}

}  // namespace phpcom
