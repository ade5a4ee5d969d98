// Values crossing between Python and the components, and com_error.
#include <cstdlib>
#include <limits>

#include "com/registry.h"
#include "host.h"
#include "text/cp949.h"

namespace pycom {

namespace {

// Where scripts create from unless COM_REGISTRY_FILE says otherwise: the store that pages read
// too, not a per-user file below whichever account runs the script.
constexpr char kSystemRegistryFile[] = "/etc/com/registry.reg";

// The largest integer a double holds exactly, with all below it.
constexpr long long kExactInDouble = 1LL << 53;

// Goes through UTF-8: FromUtf16 converts the BSTR's UTF-16, then a strict decode, so text that
// fails to decode gives nullptr with the Python error set.
PyObject* FromText(BSTR text) {
  const std::string utf8 = FromUtf16(com::View(text));
  return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict");
}

// Picks the narrowest exact form. For example, 5 fits int32 and goes as VT_I4. 3000000000 is above
// 2147483647 but within 2^53, so it goes as the double 3e9. 2^53+1, or anything PyLong reports as
// overflowing a long long, raises OverflowError instead.
bool FromInteger(PyObject* value, com::Variant& out) {
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
  // -1 is also a real value: only -1 with an error pending means the conversion itself failed.
  if (number == -1 && PyErr_Occurred()) return false;
  if (overflow == 0 && number >= std::numeric_limits<int32_t>::min() &&
      number <= std::numeric_limits<int32_t>::max()) {
    out = com::Variant(static_cast<int32_t>(number));
    return true;
  }
  // A number that a double would round (an amount, a handle) must not reach a component
  // changed.
  if (overflow != 0 || number > kExactInDouble || number < -kExactInDouble) {
    PyErr_SetString(PyExc_OverflowError, "int too large to pass to a COM object exactly");
    return false;
  }
  out = com::Variant(static_cast<double>(number));
  return true;
}

}  // namespace

std::u16string ToUtf16(std::string_view utf8) { return text::Utf8ToUtf16(utf8); }
std::string FromUtf16(std::u16string_view text) { return text::Utf16ToUtf8(text); }

// An empty COM_REGISTRY_FILE counts as unset. The variable is read again on each call, so Dispatch
// and the signature lookup both see its current value.
void NameRegistryStore() {
  const char* named = std::getenv("COM_REGISTRY_FILE");
  com::UseRegistryStore(named && *named ? named : kSystemRegistryFile);
}

// The bool test must come before the int test: a Python bool is also an int, and True would
// otherwise reach the component as VT_I4 1 rather than as a VARIANT bool.
bool ToVariant(PyObject* value, com::Variant& out) {
  if (value == Py_None) {
    out = com::Variant::Null();
  } else if (PyBool_Check(value)) {
    out = com::Variant::Bool(value == Py_True);
  } else if (PyLong_Check(value)) {
    return FromInteger(value, out);
  } else if (PyFloat_Check(value)) {
    out = com::Variant(PyFloat_AS_DOUBLE(value));
  } else if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (!utf8) return false;
    out = com::Variant(ToUtf16({utf8, static_cast<size_t>(size)}));
  } else if (PyObject_TypeCheck(value, &dispatchType)) {
    IDispatch* dispatch = reinterpret_cast<DispatchObject*>(value)->dispatch.Get();
    // The VARIANT gets a reference of its own, apart from the one the Python object keeps holding.
    dispatch->AddRef();
    out = com::Variant();
    out.vt = VT_DISPATCH;
    out.pdispVal = dispatch;
  } else {
    PyErr_Format(PyExc_TypeError, "a %s cannot be passed to a COM object",
                 Py_TYPE(value)->tp_name);
    return false;
  }
  return true;
}

// A by-reference value, such as an [out] parameter, is copied out and converted through the same
// switch. A type with no case here, or a failed copy or conversion, becomes None rather than an
// error. `name` labels any object this wraps.
PyObject* FromVariant(const VARIANT& value, std::string_view name) {
  if (value.vt & VT_BYREF) {
    com::Variant plain;
    if (FAILED(VariantCopyInd(&plain, &value))) Py_RETURN_NONE;
    return FromVariant(plain, name);
  }
  switch (value.vt) {
    case VT_I2: return PyLong_FromLong(value.iVal);
    case VT_I4:
    case VT_INT: return PyLong_FromLong(value.lVal);
    case VT_UI1: return PyLong_FromLong(value.bVal);
    // Unsigned, so values at or above 2^31 stay positive.
    case VT_UI4: return PyLong_FromUnsignedLong(value.ulVal);
    case VT_ERROR: return PyLong_FromLong(value.scode);
    case VT_R4: return PyFloat_FromDouble(value.fltVal);
    case VT_R8: return PyFloat_FromDouble(value.dblVal);
    case VT_BOOL: return PyBool_FromLong(value.boolVal != VARIANT_FALSE);
    case VT_BSTR: return FromText(value.bstrVal);
    case VT_DISPATCH:
      // A null object pointer is None, not a wrapper around nothing.
      if (value.pdispVal) return WrapDispatch(value.pdispVal, std::string(name));
      Py_RETURN_NONE;
    case VT_UNKNOWN: {
      com::ComPtr<IDispatch> dispatch;
      // Only an object that also answers IDispatch can be called by name, so any other IUnknown
      // becomes None.
      if (value.punkVal) value.punkVal->QueryInterface(IID_IDispatch, dispatch.ReceiveVoid());
      if (dispatch) return WrapDispatch(dispatch.Get(), std::string(name));
      Py_RETURN_NONE;
    }
    case VT_CY:
    case VT_DECIMAL:
    case VT_DATE: {
      // Exact as text, as pages get them: a float would round money and lose the date's form.
      com::Variant text;
      if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) Py_RETURN_NONE;
      return FromText(text.bstrVal);
    }
    default: Py_RETURN_NONE;
  }
}

// Sets pywintypes.com_error(hr, system message, excepinfo, argerror) as the pending exception and
// always returns nullptr, so callers can return its result directly. If the import or construction
// fails, that failure's exception is left set instead.
PyObject* RaiseComError(HRESULT hr, PyObject* excepinfo, PyObject* argerror) {
  PyObject* pywintypes = PyImport_ImportModule("pywintypes");
  if (!pywintypes) return nullptr;
  PyObject* comError = PyObject_GetAttrString(pywintypes, "com_error");
  Py_DECREF(pywintypes);
  if (!comError) return nullptr;
  const char* message = com::SystemMessage(hr);
  PyObject* error = PyObject_CallFunction(comError, "isOO", static_cast<int>(hr), message,
                                          excepinfo ? excepinfo : Py_None,
                                          argerror ? argerror : Py_None);
  Py_DECREF(comError);
  if (error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
    Py_DECREF(error);
  }
  return nullptr;
}

PyObject* RaiseInvokeError(HRESULT hr, EXCEPINFO& exception, std::optional<size_t> argument) {
  // Adopting the three strings frees them on every path out, including the early return below.
  const com::Bstr source = com::Bstr::Adopt(exception.bstrSource);
  const com::Bstr description = com::Bstr::Adopt(exception.bstrDescription);
  const com::Bstr helpFile = com::Bstr::Adopt(exception.bstrHelpFile);
  PyObject* excepinfo = nullptr;
  // Only DISP_E_EXCEPTION has a filled EXCEPINFO worth reporting. For any other failure excepinfo
  // stays None.
  if (hr == DISP_E_EXCEPTION) {
    const std::string sourceText = FromUtf16(source.View());
    const std::string descriptionText = FromUtf16(description.View());
    const std::string helpFileText = FromUtf16(helpFile.View());
    // With an empty help file the pointer is null, which Py_BuildValue's s# turns into None rather
    // than "".
    excepinfo = Py_BuildValue("(is#s#s#ii)", exception.wCode, sourceText.data(),
                              static_cast<Py_ssize_t>(sourceText.size()), descriptionText.data(),
                              static_cast<Py_ssize_t>(descriptionText.size()),
                              helpFile.Length() ? helpFileText.data() : nullptr,
                              static_cast<Py_ssize_t>(helpFileText.size()),
                              static_cast<int>(exception.dwHelpContext),
                              static_cast<int>(exception.scode));
    if (!excepinfo) return nullptr;
  }
  // The index is already in the script's order, counted from zero.
  PyObject* argerror = argument ? PyLong_FromSize_t(*argument) : nullptr;
  RaiseComError(hr, excepinfo, argerror);
  Py_XDECREF(excepinfo);
  Py_XDECREF(argerror);
  return nullptr;
}

}  // namespace pycom
