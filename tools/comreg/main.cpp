// comreg: registers an in-process COM module into the registry store, or with -u unregisters
// it, by loading it and calling its DllRegisterServer / DllUnregisterServer.
//
//   comreg MODULE.so       comreg -u MODULE.so
//
// Prints one line naming the store; exits 0 on success (an unregistration that finds nothing to
// remove says so), 1 on failure, 2 on a usage error. The
// store is the one that $COM_REGISTRY_FILE names (or the per-user default). Unregistering from
// a store that does not exist changes nothing and makes no store.
#include <dlfcn.h>
#include <elf.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "com/boundary.h"
#include "com/registry.h"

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

// A word the command line does not allow, named, then the usage.
int Misuse(const std::string& what) {
  std::fprintf(stderr, "comreg: %s\n", what.c_str());
  return Usage(2);
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The module's own failure, or the store's when the store is what failed.
std::string FailureText(HRESULT hr, const std::string& store) {
  const std::string number = base::Format("0x%08X", static_cast<unsigned>(hr));
  if (hr != REGDB_E_READREGDB && hr != REGDB_E_WRITEREGDB) return number;
  std::string problem = com::RegistryStoreProblem(store);
  if (problem.empty()) problem = hr == REGDB_E_READREGDB ? "cannot be read" : "cannot be written";
  return number + ": the registry store " + store + " " + problem;
}

// Whether the file is a 64-bit ELF object whose dynamic symbols define DllRegisterServer, read
// from the file without loading it: a library that is no component often cannot even be loaded
// outside its own program, and loading would run its code. nullopt when it is no such object.
std::optional<bool> ExportsRegistration(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  Elf64_Ehdr header{};
  if (file.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shoff + header.e_shnum * sizeof(Elf64_Shdr) > file.size())
    return std::nullopt;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& symbols : sections) {
    if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= sections.size()) continue;
    const Elf64_Shdr& names = sections[symbols.sh_link];
    if (symbols.sh_offset + symbols.sh_size > file.size() ||
        names.sh_offset + names.sh_size > file.size())
      return std::nullopt;
    const std::string_view table(file.data() + names.sh_offset, names.sh_size);
    const size_t end = symbols.sh_offset + symbols.sh_size;
    for (size_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= end; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol{};
      std::memcpy(&symbol, file.data() + at, sizeof symbol);
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= table.size()) continue;
      if (table.substr(symbol.st_name, table.find('\0', symbol.st_name) - symbol.st_name) ==
          "DllRegisterServer")
        return true;
    }
  }
  return false;
}

// The store's bytes, to tell whether an unregistration removed anything.
std::string StoreText(const std::string& store) {
  std::ifstream in(store, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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
  if (ExportsRegistration(resolved) == false) {
    std::printf("comreg: %s is not a component (no DllRegisterServer)\n", resolved);
    return 1;
  }
  void* module = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::printf("comreg: cannot load %s: %s\n", resolved, dlerror());
    return 1;
  }
  const char* name = install ? "DllRegisterServer" : "DllUnregisterServer";
  const auto entry = reinterpret_cast<EntryPoint>(dlsym(module, name));
  const std::string before = install ? "" : StoreText(store);
  int status = 1;
  if (!entry) {
    std::printf("comreg: %s is not a component (no %s)\n", resolved, name);
  } else if (const HRESULT hr = entry(); FAILED(hr)) {
    std::printf("comreg: %s in %s failed: %s\n", name, resolved, FailureText(hr, store).c_str());
  } else if (!install && StoreText(store) == before) {
    std::printf("comreg: %s was not registered in the registry store %s; nothing changed\n",
                resolved, store.c_str());
    status = 0;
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
  const bool uninstall = argc > 1 && std::strcmp(argv[1], "-u") == 0;
  const int first = uninstall ? 2 : 1;
  if (argc == first)
    return Misuse(std::string("name the module to ") + (uninstall ? "unregister" : "register"));
  if (argv[first][0] == '-') return Misuse("unknown option '" + std::string(argv[first]) + "'");
  if (argc > first + 1)
    return Misuse("one module at a time: '" + std::string(argv[first + 1]) + "' is one too many");
  return com::Guard([&] { return Run(argv[argc - 1], !uninstall); },
                    [](HRESULT failure) {
                      std::printf("comreg: failed: 0x%08X\n", static_cast<unsigned>(failure));
                      return 1;
                    });
}
