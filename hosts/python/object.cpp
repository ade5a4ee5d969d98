// The COM object type: methods and properties by name, late-bound through IDispatch, and the
// bound method type that a method name gives.
#include <algorithm>
#include <new>

#include "com/boundary.h"
#include "com/dispatch.h"
#include "host.h"

namespace pycom {

namespace {

// Runs an entry point's body; a C++ exception cannot cross the interpreter's C frames, so it
// becomes MemoryError or com_error(E_UNEXPECTED).
template <class Body>
auto PythonCall(Body&& body, std::invoke_result_t<Body&> failed) noexcept {
  return com::Guard(body, [&](HRESULT hr) {
    if (hr == E_OUTOFMEMORY)
      PyErr_NoMemory();
    else
      RaiseComError(hr);
    return failed;
  });
}

// The script's arguments as DISPPARAMS holds them. `values` own; `passed` are shallow copies in
// reverse order, or references to `values` for [out] parameters.
struct Arguments {
  std::vector<com::Variant> values;
  std::vector<VARIANT> passed;
  std::vector<bool> out;
};

// The count of arguments to pass: what the script gave, plus the trailing [out] parameters it
// left out (a script leaves them out: they come back in the result).
size_t ArgumentCount(Py_ssize_t given, const std::optional<Signature>& signature) {
  const size_t count = static_cast<size_t>(given);
  if (!signature || count >= signature->out.size()) return count;
  for (size_t i = count; i < signature->out.size(); ++i)
    if (!signature->out[i]) return count;
  return signature->out.size();
}

bool PrepareArguments(PyObject* args, const std::optional<Signature>& signature,
                      Arguments& out) {
  const Py_ssize_t given = PyTuple_GET_SIZE(args);
  const size_t count = ArgumentCount(given, signature);
  out.values.resize(count);
  out.passed.resize(count);
  out.out.resize(count);
  for (size_t i = 0; i < count; ++i) {
    if (static_cast<Py_ssize_t>(i) < given &&
        !ToVariant(PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i)), out.values[i]))
      return false;
    out.out[i] = signature && i < signature->out.size() && signature->out[i];
    out.passed[count - 1 - i] = out.out[i] ? com::ByRef(out.values[i]) : out.values[i];
  }
  return true;
}

// The result of a method with [out] parameters: its return value followed by the [out]
// values, or the [out] values alone (a single one unwrapped) when it returns nothing.
PyObject* Result(PyObject* value, const Arguments& arguments, bool retval, std::string_view name) {
  PyObject* items = PyList_New(0);
  if (!items) return nullptr;
  if (retval && PyList_Append(items, value) < 0) return Py_DECREF(items), nullptr;
  for (size_t i = 0; i < arguments.values.size(); ++i) {
    if (!arguments.out[i]) continue;
    PyObject* out = FromVariant(arguments.values[i], name);
    if (!out || PyList_Append(items, out) < 0) {
      Py_XDECREF(out);
      Py_DECREF(items);
      return nullptr;
    }
    Py_DECREF(out);
  }
  PyObject* result = PyList_GET_SIZE(items) == 1 ? Py_NewRef(PyList_GET_ITEM(items, 0))
                                                 : PyList_AsTuple(items);
  Py_DECREF(items);
  return result;
}

// Invoke, with the GIL released while the component works.
HRESULT InvokeReleased(IDispatch* dispatch, DISPID dispid, uint16_t flags, std::span<VARIANT> args,
                       com::Variant& value, EXCEPINFO& exception, uint32_t& argumentError) {
  HRESULT hr = S_OK;
  Py_BEGIN_ALLOW_THREADS
  hr = com::InvokeMember(dispatch, dispid, flags, args, &value, &exception, &argumentError);
  Py_END_ALLOW_THREADS
  return hr;
}

// Raises com_error for a failed Invoke of `count` arguments.
PyObject* InvokeFailure(HRESULT hr, EXCEPINFO& exception, uint32_t argumentError, uint32_t count) {
  // argumentError counts from the last argument, as DISPPARAMS holds them.
  const bool namesArgument = hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW ||
                             hr == DISP_E_PARAMNOTOPTIONAL || hr == DISP_E_PARAMNOTFOUND;
  return RaiseInvokeError(hr, exception,
                          namesArgument && argumentError < count
                              ? std::optional<size_t>(count - 1 - argumentError)
                              : std::nullopt);
}

// One call of member `dispid` with the script's `args` (a tuple). S_FALSE is a result like any
// other: the components report their failures through it.
PyObject* Invoke(DispatchObject& self, std::string_view name, DISPID dispid, uint16_t flags,
                 PyObject* args, const std::optional<Signature>& signature) {
  Arguments arguments;
  if (!PrepareArguments(args, signature, arguments)) return nullptr;
  const uint32_t count = static_cast<uint32_t>(arguments.passed.size());
  com::Variant value;
  EXCEPINFO exception{};
  uint32_t argumentError = 0;
  const HRESULT hr = InvokeReleased(self.dispatch.Get(), dispid, flags, arguments.passed, value,
                                    exception, argumentError);
  if (FAILED(hr)) return InvokeFailure(hr, exception, argumentError, count);
  PyObject* result = FromVariant(value, name);
  if (!result || std::find(arguments.out.begin(), arguments.out.end(), true) == arguments.out.end())
    return result;
  PyObject* combined = Result(result, arguments, signature->retval, name);
  Py_DECREF(result);
  return combined;
}

// Names that start with "_" are Python's own (__class__, __doc__, ...), never a member's.
bool IsPythonName(PyObject* name) {
  return PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) > 0 &&
         PyUnicode_READ_CHAR(name, 0) == '_';
}

// The member's name as UTF-8, or nullopt with AttributeError set when it can name no member
// (a NUL inside would name another: the lookup reads NUL-terminated text).
std::optional<std::string> MemberName(DispatchObject& self, PyObject* name) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
  if (!utf8) return std::nullopt;
  std::string text(utf8, static_cast<size_t>(size));
  if (text.find('\0') != std::string::npos) {
    PyErr_Format(PyExc_AttributeError, "%s has no member with a NUL in its name",
                 self.name.c_str());
    return std::nullopt;
  }
  return text;
}

// The DISPID of `name`; AttributeError when the object has no such member, com_error for any
// other failure of the lookup.
std::optional<DISPID> LookUp(DispatchObject& self, const std::string& name) {
  const com::Bstr text(ToUtf16(name));
  OLECHAR* names[] = {text.Get()};
  DISPID dispid = DISPID_UNKNOWN;
  const HRESULT hr = self.dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid);
  if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND) {
    PyErr_Format(PyExc_AttributeError, "%s.%s", self.name.c_str(), name.c_str());
    return std::nullopt;
  }
  if (FAILED(hr)) return RaiseComError(hr), std::nullopt;
  return dispid;
}

PyObject* NewMethod(DispatchObject& owner, DISPID dispid, std::string name) {
  auto* method = PyObject_New(MethodObject, &methodType);
  if (!method) return nullptr;
  new (&method->name) std::string(std::move(name));
  method->owner = reinterpret_cast<DispatchObject*>(Py_NewRef(reinterpret_cast<PyObject*>(&owner)));
  method->dispid = dispid;
  return reinterpret_cast<PyObject*>(method);
}

// An attribute is a property's value when the member is a property to read; otherwise the
// bound method, called when the script calls it.
PyObject* GetAttribute(PyObject* object, PyObject* name) {
  return PythonCall(
      [&]() -> PyObject* {
        auto& self = *reinterpret_cast<DispatchObject*>(object);
        if (IsPythonName(name)) return PyObject_GenericGetAttr(object, name);
        const std::optional<std::string> member = MemberName(self, name);
        if (!member) return nullptr;
        const std::optional<DISPID> dispid = LookUp(self, *member);
        if (!dispid) return nullptr;
        com::Variant value;
        EXCEPINFO exception{};
        uint32_t argumentError = 0;
        const HRESULT hr = InvokeReleased(self.dispatch.Get(), *dispid, DISPATCH_PROPERTYGET, {},
                                          value, exception, argumentError);
        // A method (no property of that name), or a property that needs arguments.
        if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT)
          return NewMethod(self, *dispid, *member);
        if (FAILED(hr)) return InvokeFailure(hr, exception, argumentError, 0);
        return FromVariant(value, *member);
      },
      static_cast<PyObject*>(nullptr));
}

int SetAttribute(PyObject* object, PyObject* name, PyObject* value) {
  return PythonCall(
      [&] {
        auto& self = *reinterpret_cast<DispatchObject*>(object);
        if (!value) {
          PyErr_SetString(PyExc_AttributeError, "the properties of a COM object cannot be deleted");
          return -1;
        }
        if (IsPythonName(name)) return PyObject_GenericSetAttr(object, name, value);
        const std::optional<std::string> member = MemberName(self, name);
        if (!member) return -1;
        const std::optional<DISPID> dispid = LookUp(self, *member);
        if (!dispid) return -1;
        PyObject* args = PyTuple_Pack(1, value);
        if (!args) return -1;
        PyObject* result =
            Invoke(self, *member, *dispid, DISPATCH_PROPERTYPUT, args, std::nullopt);
        Py_DECREF(args);
        if (!result) return -1;
        Py_DECREF(result);
        return 0;
      },
      -1);
}

void DeallocDispatch(PyObject* object) {
  auto* self = reinterpret_cast<DispatchObject*>(object);
  // Releasing may be the component's last act (closing a connection): it runs without the GIL.
  IDispatch* dispatch = self->dispatch.Detach();
  if (dispatch) {
    Py_BEGIN_ALLOW_THREADS
    dispatch->Release();
    Py_END_ALLOW_THREADS
  }
  self->~DispatchObject();
  Py_TYPE(object)->tp_free(object);
}

PyObject* ReprDispatch(PyObject* object) {
  return PyUnicode_FromFormat("<COMObject %s>",
                              reinterpret_cast<DispatchObject*>(object)->name.c_str());
}

// COM identity: two objects are the same component object when they give the same IUnknown.
uintptr_t Identity(PyObject* object) {
  com::ComPtr<IUnknown> unknown;
  reinterpret_cast<DispatchObject*>(object)->dispatch->QueryInterface(IID_IUnknown,
                                                                      unknown.ReceiveVoid());
  return reinterpret_cast<uintptr_t>(unknown.Get());
}

PyObject* CompareDispatch(PyObject* left, PyObject* right, int op) {
  if (!PyObject_TypeCheck(right, &dispatchType) || (op != Py_EQ && op != Py_NE))
    Py_RETURN_NOTIMPLEMENTED;
  const bool same = Identity(left) == Identity(right);
  return PyBool_FromLong(op == Py_EQ ? same : !same);
}

Py_hash_t HashDispatch(PyObject* object) {
  // Pointers are aligned: their low bits say nothing. -1 is the failure answer.
  const auto hash = static_cast<Py_hash_t>(Identity(object) >> 4);
  return hash == -1 ? -2 : hash;
}

PyObject* CallMethod(PyObject* object, PyObject* args, PyObject* kwargs) {
  return PythonCall(
      [&]() -> PyObject* {
        auto& method = *reinterpret_cast<MethodObject*>(object);
        if (kwargs && PyDict_GET_SIZE(kwargs) > 0) return RaiseComError(DISP_E_NONAMEDARGS);
        DispatchObject& owner = *method.owner;
        const std::optional<Signature>& signature =
            FindSignature(owner, method.dispid, method.name);
        return Invoke(owner, method.name, method.dispid, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                      args, signature);
      },
      static_cast<PyObject*>(nullptr));
}

void DeallocMethod(PyObject* object) {
  auto* method = reinterpret_cast<MethodObject*>(object);
  Py_DECREF(reinterpret_cast<PyObject*>(method->owner));
  method->name.~basic_string();
  PyObject_Free(object);
}

PyObject* ReprMethod(PyObject* object) {
  auto* method = reinterpret_cast<MethodObject*>(object);
  return PyUnicode_FromFormat("<COM method %s.%s>", method->owner->name.c_str(),
                              method->name.c_str());
}

}  // namespace

PyTypeObject dispatchType = [] {
  PyTypeObject type{};
  type.ob_base.ob_base.ob_refcnt = 1;  // a static type: never freed
  type.tp_name = "win32com.client.CDispatch";
  type.tp_basicsize = sizeof(DispatchObject);
  type.tp_flags = Py_TPFLAGS_DEFAULT;
  type.tp_doc = "A COM object, its methods and properties called by name.";
  type.tp_dealloc = DeallocDispatch;
  type.tp_repr = ReprDispatch;
  type.tp_getattro = GetAttribute;
  type.tp_setattro = SetAttribute;
  type.tp_richcompare = CompareDispatch;
  type.tp_hash = HashDispatch;
  return type;
}();

PyTypeObject methodType = [] {
  PyTypeObject type{};
  type.ob_base.ob_base.ob_refcnt = 1;  // a static type: never freed
  type.tp_name = "win32com.client.Method";
  type.tp_basicsize = sizeof(MethodObject);
  type.tp_flags = Py_TPFLAGS_DEFAULT;
  type.tp_doc = "A method of a COM object.";
  type.tp_dealloc = DeallocMethod;
  type.tp_repr = ReprMethod;
  type.tp_call = CallMethod;
  return type;
}();

PyObject* WrapDispatch(IDispatch* dispatch, std::string name) {
  auto* self = PyObject_New(DispatchObject, &dispatchType);
  if (!self) return nullptr;
  new (&self->dispatch) com::ComPtr<IDispatch>(dispatch);
  new (&self->name) std::string(std::move(name));
  new (&self->interfaceKey) std::optional<std::string>();
  new (&self->signatures) std::map<DISPID, std::optional<Signature>>();
  return reinterpret_cast<PyObject*>(self);
}

}  // namespace pycom
