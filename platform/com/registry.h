// Registration of a module against the registry store, the store itself, and activation by
// CLSID or ProgID; the four exports that every module defines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/objects.h"

namespace com {

// Registration, against the registry store (see RegistryStorePath). The registry script runs
// with %MODULE% replaced by the full path of the binary this library is linked into (%% is a
// "%"); then each class's interface and the type library are recorded under
// Interface\{IID} (name, members as IDL lines) and TypeLib\{LIBID}. Unregistration runs the
// same with ATL's removal rules: a ForceRemove key goes with all beneath it, a NoRemove key
// stays, any other key goes once nothing the script does not name is left beneath it.
// Syntax errors give DISP_E_EXCEPTION; an unreadable store REGDB_E_READREGDB; a failed write
// REGDB_E_WRITEREGDB. The whole change is one atomic replacement of the store file, made under
// a lock on its folder, so concurrent registrations from any processes do not lose one
// another's keys. Unregistration never makes a store that does not exist.
HRESULT RegisterServer(const Module& module);
HRESULT UnregisterServer(const Module& module);

// Runs a registry script (as above) against the store; `modulePath` replaces %MODULE%.
HRESULT RunRegistryScript(std::string_view script, std::string_view modulePath, bool install);

// The full path of the binary (shared library or program) that contains this library's code.
std::string ModulePath();

// ---------------------------------------------------------------------------------------------
// The registry store: a text file that mirrors HKEY_CLASSES_ROOT. Key paths use "\" between
// names and are matched without regard to ASCII case.

// The store that this thread reads and writes: the one its host named (UseRegistryStore), else
// $COM_REGISTRY_FILE or, when that is unset or empty, ~/.local/share/com/registry.reg.
std::string RegistryStorePath();
// Names the store for this thread from now on, whatever the environment says: for a host that
// runs code it must not let choose the store (a web page can change the environment). An empty
// path hands the choice back to the environment. The name is per thread, so that a threaded
// host's requests may each have their own.
void UseRegistryStore(std::string path);
// Why registration cannot read and replace the store file at `path`, or "" when it can (a
// missing store is fine when it can be made): "is a folder, not a store file", "is not a
// registry store file", "cannot be read: <reason>", "is not writable: <reason>", ...
std::string RegistryStoreProblem(const std::string& path);
// A value of a key ("" names the default value); nullopt when key or value is absent or the
// store cannot be read. DWORD values read as decimal text.
std::optional<std::string> RegistryValue(std::string_view keyPath, std::string_view name = {});
bool RegistryKeyExists(std::string_view keyPath);
// The names of the keys directly beneath a key; none when it has none or the store cannot be
// read. Hosts find the recorded interfaces (Interface\{IID}\Members) this way.
std::vector<std::string> RegistrySubkeys(std::string_view keyPath);

}  // namespace com

// Activation, with its Windows names.

// "{...}" text to CLSID (CO_E_CLASSSTRING when malformed).
HRESULT CLSIDFromString(const OLECHAR* text, CLSID* clsid);
// The CLSID registered for a ProgID (its "CLSID" subkey); CO_E_CLASSSTRING when not registered.
HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid);
// Loads the class's InprocServer32 module (dlopen RTLD_NOW | RTLD_LOCAL, kept loaded in a
// process-wide table) and creates the object through its class factory. REGDB_E_CLASSNOTREG
// when the class has no InprocServer32 (or `context` lacks CLSCTX_INPROC_SERVER),
// CO_E_DLLNOTFOUND when the module cannot be loaded, CO_E_ERRORINDLL when it lacks
// DllGetClassObject; otherwise the factory's own result.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid,
                         void** object);
// Unloads every loaded module that DllCanUnloadNow allows to go, unless a CoCreateInstance is
// using it at that moment.
void CoFreeUnusedLibraries();

// The four exports of every module. Declared here so that their definitions in a module are
// visible outside it, whatever the module's default visibility.
extern "C" {
[[gnu::visibility("default")]] HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                         void** object);
[[gnu::visibility("default")]] HRESULT DllCanUnloadNow();
[[gnu::visibility("default")]] HRESULT DllRegisterServer();
[[gnu::visibility("default")]] HRESULT DllUnregisterServer();
}

// Defines the four exports for `module` (a com::Module): a module's one line of them, at
// global scope.
#define COM_MODULE_EXPORTS(module)                                                \
  HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) { \
    return com::GetClassObject(module, clsid, iid, object);                       \
  }                                                                               \
  HRESULT DllCanUnloadNow() { return com::CanUnloadNow(); }                       \
  HRESULT DllRegisterServer() { return com::RegisterServer(module); }             \
  HRESULT DllUnregisterServer() { return com::UnregisterServer(module); }

