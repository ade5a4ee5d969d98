// COM objects and class factories, a module's description, its lock count and error info.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "com/boundary.h"
#include "com/dispatch.h"

namespace com {

// ---------------------------------------------------------------------------------------------
// Objects and class factories.

// The module's count of live objects, class factories and LockServer locks; DllCanUnloadNow
// reads it. Each binary that links this library has its own count.
void LockModule();
void UnlockModule();
HRESULT CanUnloadNow();  // S_OK when the count is zero, else S_FALSE

class ModuleLock {
 public:
  ModuleLock() { LockModule(); }
  ~ModuleLock() { UnlockModule(); }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;
};

template <class T>
HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object);

// Base of a COM class with one dual interface: IUnknown (atomic count; delegating to the outer
// object when aggregated), IDispatch from Derived::kDispatch, and ISupportErrorInfo. Derived
// is `final`, default-constructible, implements Interface's own methods, defines
// `static const com::DispatchTable kDispatch;` and may set
//   static constexpr bool kAggregatable = true;       // CreateInstance accepts an outer object
//   static constexpr bool kSupportsErrorInfo = true;  // answers ISupportErrorInfo: S_OK for
//                                                     // kDispatch.iid, S_FALSE for others
// QueryInterface answers IUnknown, IDispatch and kDispatch.iid (and ISupportErrorInfo when
// set). Every object holds a module lock while it lives. Objects are created by CreateInstance.
template <class Derived, class Interface>
class Object : public Interface, public ISupportErrorInfo {
 public:
  static constexpr bool kAggregatable = false;
  static constexpr bool kSupportsErrorInfo = false;

  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override {
    return outer_ ? outer_->QueryInterface(iid, object) : InnerQueryInterface(iid, object);
  }
  uint32_t AddRef() override { return outer_ ? outer_->AddRef() : InnerAddRef(); }
  uint32_t Release() override { return outer_ ? outer_->Release() : InnerRelease(); }

  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(const IID& iid, OLECHAR** names, uint32_t count, LCID,
                        DISPID* ids) override {
    return Derived::kDispatch.GetIDsOfNames(iid, names, count, ids);
  }
  HRESULT Invoke(DISPID dispid, const IID& iid, LCID, uint16_t flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError) override {
    return Derived::kDispatch.Invoke(static_cast<Interface*>(this), dispid, iid, flags, params,
                                     result, exception, argumentError);
  }
  HRESULT InterfaceSupportsErrorInfo(const IID& iid) override {
    return iid == Derived::kDispatch.iid ? S_OK : S_FALSE;
  }

 protected:
  ~Object() = default;

 private:
  template <class T>
  friend HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object);

  // The aggregated object's own IUnknown, which the outer object holds.
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(Object& owner) : owner_(owner) {}
    HRESULT QueryInterface(const IID& iid, void** object) override {
      return owner_.InnerQueryInterface(iid, object);
    }
    uint32_t AddRef() override { return owner_.InnerAddRef(); }
    uint32_t Release() override { return owner_.InnerRelease(); }

   private:
    Object& owner_;
  };

  HRESULT InnerQueryInterface(const IID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IUnknown* found = nullptr;
    if (iid == IID_IUnknown) {
      found = outer_ ? static_cast<IUnknown*>(&inner_) : static_cast<Interface*>(this);
    } else if (iid == IID_IDispatch || iid == Derived::kDispatch.iid) {
      found = static_cast<Interface*>(this);
    } else if (Derived::kSupportsErrorInfo && iid == IID_ISupportErrorInfo) {
      found = static_cast<ISupportErrorInfo*>(this);
    } else {
      return E_NOINTERFACE;
    }
    found->AddRef();
    *object = found;
    return S_OK;
  }
  uint32_t InnerAddRef() { return ++references_; }
  uint32_t InnerRelease() {
    const uint32_t left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

  ModuleLock lock_;
  std::atomic<uint32_t> references_{1};
  IUnknown* outer_ = nullptr;  // the controlling object when aggregated
  InnerUnknown inner_{*this};
};

// Creates a T (a com::Object) and asks it for `iid`. With an outer object: T must be
// aggregatable and iid IID_IUnknown (else CLASS_E_NOAGGREGATION); the result is then the inner
// IUnknown that the outer object keeps.
template <class T>
HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) {
  return Guard([&] {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer && (!T::kAggregatable || iid != IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    T* created = new T();
    created->outer_ = outer;
    const HRESULT hr = created->InnerQueryInterface(iid, object);
    created->InnerRelease();
    return hr;
  });
}

// ---------------------------------------------------------------------------------------------
// A module: its classes, its type library and its registry script, from which
// COM_MODULE_EXPORTS (com/registry.h) makes the four exports:
//
//   extern const char kThingRegistryScript[];  // from embed_text_resource() in CMake
//   const com::ClassEntry kClasses[] = {com::Class<Thing>(CLSID_Thing)};
//   const com::Module kModule{kThingRegistryScript, {LIBID_ThingLib, "ThingLib 1.0 Type Library",
//                                                    1, 0, 0}, kClasses};
//   COM_MODULE_EXPORTS(kModule)

using Creator = HRESULT (*)(IUnknown* outer, const IID& iid, void** object);

struct ClassEntry {
  CLSID clsid;
  const DispatchTable* dispatch;
  Creator create;
};
template <class T>
constexpr ClassEntry Class(const CLSID& clsid) {
  return {clsid, &T::kDispatch, &CreateInstance<T>};
}

struct TypeLibrary {
  GUID libid;
  const char* helpString;  // "Thing 1.0 Type Library"
  uint16_t majorVersion;
  uint16_t minorVersion;
  LCID lcid;
};

struct Module {
  const char* registryScript;  // ATL-style registry script text, NUL-terminated
  TypeLibrary typeLibrary;
  std::span<const ClassEntry> classes;
};

// A class factory for the module's class `clsid` (CLASS_E_CLASSNOTAVAILABLE for others). The
// factory holds a module lock while it lives; LockServer adds and removes locks.
HRESULT GetClassObject(const Module& module, const CLSID& clsid, const IID& iid, void** object);

// ---------------------------------------------------------------------------------------------
// Error information: one slot per thread, per binary that links this library (a module's
// failures reach a script host through Invoke's EXCEPINFO, which is filled from it).

// Creates an error object from the texts and sets it as the thread's error info.
HRESULT PostErrorInfo(const GUID& iid, std::u16string_view source,
                      std::u16string_view description);

}  // namespace com

// Error information, with its Windows names.

HRESULT SetErrorInfo(uint32_t reserved, IErrorInfo* info);  // replaces the thread's; nullptr clears
HRESULT GetErrorInfo(uint32_t reserved, IErrorInfo** info);  // takes it; S_FALSE when none
