// The Python host: the extension module _comhost, which pywintypes and win32com.client present
// to scripts as Dispatch and com_error.
//
// Ownership: a COM object (DispatchObject) holds one reference to the IDispatch it wraps and
// releases it when Python frees the object (its count reaching zero, the cycle collector
// freeing what held it, or the interpreter's exit). A bound method (MethodObject) holds a
// reference to its COM object.
//
// Threading: every function here runs with the GIL held, except the calls into a component,
// which release it: threads of one process call components side by side, as far as each
// component allows. The registry store is named to the platform per thread before each use.
#pragma once

// Python.h first: it sets feature macros that the C library headers must see.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/bstr_variant.h"
#include "com/objects.h"

namespace pycom {

// How a member's parameters go, from the interface recorded when its module was registered.
struct Signature {
  std::vector<bool> out;  // per argument a caller passes: true for [out]
  bool retval = false;    // whether the method has a return value
};

struct DispatchObject {
  PyObject_HEAD
  com::ComPtr<IDispatch> dispatch;
  std::string name;  // the ProgID or CLSID it was made from, or the member that gave it
  // "Interface\{IID}" of the registered interface the object answers to; looked up once.
  std::optional<std::string> interfaceKey;
  // Each method's signature, once looked up (nullopt: not recorded).
  std::map<DISPID, std::optional<Signature>> signatures;
};

struct MethodObject {
  PyObject_HEAD
  DispatchObject* owner;  // a reference
  DISPID dispid;
  std::string name;  // as the script wrote it
};

extern PyTypeObject dispatchType;
extern PyTypeObject methodType;

// A new COM object around `dispatch` (one reference added).
PyObject* WrapDispatch(IDispatch* dispatch, std::string name);

// Python value -> VARIANT: None (VT_NULL), bool, int (VT_I4, or VT_R8 when it holds exactly),
// float, str, COM objects. False with a Python error set when the value cannot go.
bool ToVariant(PyObject* value, com::Variant& out);
// VARIANT -> Python value, by-reference values read through; nullptr with an error set when
// memory ran out.
PyObject* FromVariant(const VARIANT& value, std::string_view name);

std::u16string ToUtf16(std::string_view utf8);
std::string FromUtf16(std::u16string_view text);

// Raises pywintypes.com_error(hresult, strerror, excepinfo, argerror); always nullptr.
PyObject* RaiseComError(HRESULT hr, PyObject* excepinfo = nullptr, PyObject* argerror = nullptr);
// Raises com_error for a failed Invoke, taking over the strings of `exception`.
PyObject* RaiseInvokeError(HRESULT hr, EXCEPINFO& exception, std::optional<size_t> argument);

// The registry store this thread reads: $COM_REGISTRY_FILE, else the system-wide store.
void NameRegistryStore();

// nullopt when the object's interface or the member is not recorded: the call then passes the
// script's arguments as they are and returns the result alone.
const std::optional<Signature>& FindSignature(DispatchObject& self, DISPID dispid,
                                             std::string_view member);

}  // namespace pycom
