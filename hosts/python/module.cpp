// The extension module _comhost: Dispatch, which creates a component by ProgID or CLSID.
#include "com/boundary.h"
#include "com/registry.h"
#include "host.h"

namespace pycom {

namespace {

HRESULT CreateObject(const std::u16string& name, com::ComPtr<IDispatch>& dispatch) {
  // The lookups read NUL-terminated text: a NUL inside would name another class.
  if (name.find(u'\0') != std::u16string::npos) return CO_E_CLASSSTRING;
  CLSID clsid{};
  const HRESULT hr = !name.empty() && name[0] == u'{' ? CLSIDFromString(name.c_str(), &clsid)
                                                      : CLSIDFromProgID(name.c_str(), &clsid);
  if (FAILED(hr)) return hr;
  IDispatch* created = nullptr;
  HRESULT made = S_OK;
  // Loading a module and making the object may take a while; other threads go on meanwhile.
  Py_BEGIN_ALLOW_THREADS
  made = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&created));
  Py_END_ALLOW_THREADS
  dispatch = com::ComPtr<IDispatch>::Adopt(created);
  return made;
}

// Dispatch(progid_or_clsid): the component registered under that name, from the registry store
// ($COM_REGISTRY_FILE, else the system-wide store). A COM object is given back as it is.
PyObject* Dispatch(PyObject*, PyObject* argument) {
  return com::Guard(
      [&]() -> PyObject* {
        if (PyObject_TypeCheck(argument, &dispatchType)) return Py_NewRef(argument);
        if (!PyUnicode_Check(argument)) {
          PyErr_Format(PyExc_TypeError, "Dispatch() takes a ProgID or CLSID string, not %s",
                       Py_TYPE(argument)->tp_name);
          return nullptr;
        }
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(argument, &size);
        if (!utf8) return nullptr;
        std::string name(utf8, static_cast<size_t>(size));
        NameRegistryStore();
        com::ComPtr<IDispatch> dispatch;
        const HRESULT hr = CreateObject(ToUtf16(name), dispatch);
        if (FAILED(hr)) return RaiseComError(hr);
        return WrapDispatch(dispatch.Get(), std::move(name));
      },
      [](HRESULT hr) -> PyObject* {
        return hr == E_OUTOFMEMORY ? PyErr_NoMemory() : RaiseComError(hr);
      });
}

PyMethodDef methods[] = {
    {"Dispatch", Dispatch, METH_O,
     "Dispatch(progid_or_clsid): creates the registered component; its methods and properties "
     "are called by name."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_comhost",
    "The components of this machine's registry store, created and called by name.", -1,
    methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace pycom

PyMODINIT_FUNC PyInit__comhost() {
  if (PyType_Ready(&pycom::dispatchType) < 0 || PyType_Ready(&pycom::methodType) < 0)
    return nullptr;
  PyObject* module = PyModule_Create(&pycom::definition);
  if (!module) return nullptr;
  if (PyModule_AddObjectRef(module, "CDispatch",
                            reinterpret_cast<PyObject*>(&pycom::dispatchType)) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
