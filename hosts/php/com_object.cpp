// The COM class's object handlers: method calls and property access by name, late-bound
// through IDispatch.
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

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

// The function PHP calls for a method name: a trampoline allocated per call (PHP frees it
// with zend_free_trampoline, or the handler does), carrying the DISPID found for the name.
struct Trampoline {
  zend_internal_function function;  // first: PHP sees a pointer to this
  DISPID dispid;
};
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

// The DISPID of `name`; throws com_exception and returns false when the object has none.
bool LookUp(const ComObject& self, zend_string* name, DISPID& dispid) {
  if (!Require(self)) return false;
  com::Bstr text(ToUtf16({ZSTR_VAL(name), ZSTR_LEN(name)}, self.codePage));
  OLECHAR* names[] = {text.Get()};
  const HRESULT hr = self.dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid);
  if (SUCCEEDED(hr)) return true;
  ThrowComException(hr, "Unable to lookup `" + std::string(ZSTR_VAL(name), ZSTR_LEN(name)) +
                            "': " + DescribeHresult(hr));
  return false;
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
      return "Parameter " + std::to_string(count - argumentError) + ": " + DescribeHresult(hr);
    default:
      return DescribeHresult(hr);
  }
}

// One call of `dispid`; the result, when `result` is given, goes there. False when it threw.
bool Invoke(ComObject& self, DISPID dispid, uint16_t flags, zval* args, uint32_t count,
            zval* result) {
  if (!Require(self)) return false;
  try {
    Arguments arguments;
    uint32_t failed = 0;
    if (const HRESULT hr = PrepareArguments(self, args, count, arguments, failed); FAILED(hr)) {
      ThrowComException(hr, "Parameter " + std::to_string(failed + 1) +
                                ": arrays and objects other than COM cannot be passed");
      return false;
    }
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{arguments.passed.data(), nullptr, count, 0};
    if (flags & DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &put;
      params.cNamedArgs = 1;
    }
    com::Variant value;
    EXCEPINFO exception{};
    uint32_t argumentError = 0;
    const HRESULT hr = self.dispatch->Invoke(dispid, IID_NULL, 0, flags, &params, &value,
                                             &exception, &argumentError);
    if (FAILED(hr)) {
      const HRESULT code = hr == DISP_E_EXCEPTION && FAILED(exception.scode) ? exception.scode : hr;
      ThrowComException(code, FailureMessage(self, hr, exception, argumentError, count));
      return false;
    }
    // S_FALSE is a result like any other: the components report their failures through it.
    WriteBack(self, args, arguments);
    if (result) FromVariant(value, self.codePage, result);
    return true;
  } catch (const std::bad_alloc&) {
    ThrowComException(E_OUTOFMEMORY, DescribeHresult(E_OUTOFMEMORY));
  } catch (const std::exception& e) {
    ThrowComException(E_FAIL, e.what());
  }
  return false;
}

void CallMethod(zend_execute_data* execute_data, zval* return_value) {
  auto* trampoline = reinterpret_cast<Trampoline*>(EX(func));
  Invoke(FromZend(Z_OBJ(EX(This))), trampoline->dispid, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
         ZEND_CALL_ARG(execute_data, 1), ZEND_NUM_ARGS(), return_value);
  zend_string_release_ex(trampoline->function.function_name, 0);
  zend_free_trampoline(EX(func));
  EX(func) = nullptr;
}

zend_function* GetMethod(zend_object** object, zend_string* name, const zval*) {
  DISPID dispid = DISPID_UNKNOWN;
  try {
    if (!LookUp(FromZend(*object), name, dispid)) return nullptr;
  } catch (const std::exception&) {
    ThrowComException(E_OUTOFMEMORY, DescribeHresult(E_OUTOFMEMORY));
    return nullptr;
  }
  auto* trampoline = static_cast<Trampoline*>(emalloc(sizeof(Trampoline)));
  trampoline->function = methodTemplate;
  trampoline->function.function_name = zend_string_copy(name);
  trampoline->function.scope = (*object)->ce;
  trampoline->dispid = dispid;
  return reinterpret_cast<zend_function*>(&trampoline->function);
}

zval* ReadProperty(zend_object* object, zend_string* name, int, void**, zval* rv) {
  ZVAL_NULL(rv);
  ComObject& self = FromZend(object);
  DISPID dispid = DISPID_UNKNOWN;
  try {
    if (LookUp(self, name, dispid))
      Invoke(self, dispid, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0, rv);
  } catch (const std::exception&) {
    ThrowComException(E_OUTOFMEMORY, DescribeHresult(E_OUTOFMEMORY));
  }
  return rv;
}

zval* WriteProperty(zend_object* object, zend_string* name, zval* value, void**) {
  ComObject& self = FromZend(object);
  DISPID dispid = DISPID_UNKNOWN;
  try {
    // By value: the property's new value is the page's, not a variable to write back into.
    zval copy;
    ZVAL_COPY_DEREF(&copy, value);
    if (LookUp(self, name, dispid)) Invoke(self, dispid, DISPATCH_PROPERTYPUT, &copy, 1, nullptr);
    zval_ptr_dtor(&copy);
  } catch (const std::exception&) {
    ThrowComException(E_OUTOFMEMORY, DescribeHresult(E_OUTOFMEMORY));
  }
  return value;
}

int HasProperty(zend_object* object, zend_string* name, int, void**) {
  ComObject& self = FromZend(object);
  if (!self.dispatch) return 0;
  try {
    com::Bstr text(ToUtf16({ZSTR_VAL(name), ZSTR_LEN(name)}, self.codePage));
    OLECHAR* names[] = {text.Get()};
    DISPID dispid = DISPID_UNKNOWN;
    return SUCCEEDED(self.dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid));
  } catch (const std::exception&) {
    return 0;
  }
}

void UnsetProperty(zend_object*, zend_string*, void**) {
  zend_throw_error(nullptr, "Cannot delete properties of a COM object");
}

zval* GetPropertyPointer(zend_object*, zend_string*, int, void**) { return nullptr; }

HashTable* GetProperties(zend_object*) { return const_cast<HashTable*>(&zend_empty_array); }

zend_object* CreateObject(zend_class_entry* ce) {
  auto* self = static_cast<ComObject*>(zend_object_alloc(sizeof(ComObject), ce));
  new (&self->dispatch) com::ComPtr<IDispatch>();
  self->codePage = DefaultCodePage();
  zend_object_std_init(&self->std, ce);
  object_properties_init(&self->std, ce);
  self->std.handlers = &handlers;
  return &self->std;
}

void FreeObject(zend_object* object) {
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
  handlers.get_method = GetMethod;

  std::memset(&methodTemplate, 0, sizeof methodTemplate);
  methodTemplate.type = ZEND_INTERNAL_FUNCTION;
  methodTemplate.fn_flags = ZEND_ACC_PUBLIC | ZEND_ACC_CALL_VIA_HANDLER | ZEND_ACC_VARIADIC;
  methodTemplate.arg_info = const_cast<zend_internal_arg_info*>(kCallArguments + 1);
  methodTemplate.handler = CallMethod;
  zend_set_function_arg_flags(reinterpret_cast<zend_function*>(&methodTemplate));
}

void WrapDispatch(IDispatch* dispatch, CodePage codePage, zval* out) {
  object_init_ex(out, comClass);
  ComObject& self = FromZend(Z_OBJ_P(out));
  self.dispatch = com::ComPtr<IDispatch>(dispatch);
  self.codePage = codePage;
}

}  // namespace phpcom
