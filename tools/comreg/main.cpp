// comreg: registers an in-process COM module into the registry store, or with -u unregisters
// it, by loading it and calling its DllRegisterServer / DllUnregisterServer.
//
//   comreg MODULE.so       comreg -u MODULE.so
//
// Prints one line naming the store; exits 0 on success, 1 on failure, 2 on a usage error. The
// store is the one that $COM_REGISTRY_FILE names (or the per-user default). Unregistering from
// a store that does not exist changes nothing and makes no store.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "com/boundary.h"
#include "com/com.h"

namespace {

using EntryPoint = HRESULT (*)();

constexpr char kUsage[] =
    "usage: comreg [-u] MODULE.so\n"
    "Registers MODULE.so (with -u: unregisters it) in the registry store: the file that\n"
    "COM_REGISTRY_FILE names, or ~/.local/share/com/registry.reg of the user running comreg\n"
    "when it is unset. A web server finds only registrations in the store it reads.\n";

int Usage(int status) {
  std::fputs(kUsage, status == 0 ? stdout : stderr);
  return status;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The module's own failure, or the store's when the store is what failed.
std::string FailureText(HRESULT hr, const std::string& store) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(hr));
  if (hr != REGDB_E_READREGDB && hr != REGDB_E_WRITEREGDB) return number;
  std::string problem = com::RegistryStoreProblem(store);
  if (problem.empty()) problem = hr == REGDB_E_READREGDB ? "cannot be read" : "cannot be written";
  return std::string(number) + ": the registry store " + store + " " + problem;
}

int Run(const char* modulePath, bool install) {
  const std::string store = com::RegistryStorePath();
  char resolved[PATH_MAX];
  if (!realpath(modulePath, resolved)) {
    std::printf("comreg: cannot find %s: %s\n", modulePath, std::strerror(errno));
    return 1;
  }
  if (!install && !Exists(store)) {
    std::printf("comreg: nothing to unregister: the registry store %s does not exist\n",
                store.c_str());
    return 0;
  }
  if (const std::string problem = com::RegistryStoreProblem(store); !problem.empty()) {
    std::printf("comreg: cannot %s %s: the registry store %s %s\n",
                install ? "register" : "unregister", resolved, store.c_str(), problem.c_str());
    return 1;
  }
  void* module = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::printf("comreg: cannot load %s: %s\n", resolved, dlerror());
    return 1;
  }
  const char* name = install ? "DllRegisterServer" : "DllUnregisterServer";
  const auto entry = reinterpret_cast<EntryPoint>(dlsym(module, name));
  int status = 1;
  if (!entry) {
    std::printf("comreg: %s has no %s\n", resolved, name);
  } else if (const HRESULT hr = entry(); FAILED(hr)) {
    std::printf("comreg: %s in %s failed: %s\n", name, resolved, FailureText(hr, store).c_str());
  } else {
    std::printf("comreg: %s %s %s the registry store %s\n",
                install ? "registered" : "unregistered", resolved, install ? "in" : "from",
                store.c_str());
    status = 0;
  }
  dlclose(module);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return Usage(0);
  const bool uninstall = argc == 3 && std::strcmp(argv[1], "-u") == 0;
  if (argc != 2 + (uninstall ? 1 : 0) || argv[argc - 1][0] == '-') return Usage(2);
  return com::Guard([&] { return Run(argv[argc - 1], !uninstall); },
                    [](HRESULT failure) {
                      std::printf("comreg: failed: 0x%08X\n", static_cast<unsigned>(failure));
                      return 1;
                    });
}
