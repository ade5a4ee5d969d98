// The registry store: HKEY_CLASSES_ROOT as a text file, read whole and replaced whole.
//
// File format, one key per section, keys in order, values below their key:
//   [CLSID\{798EB088-1625-4C6E-A72B-50A8C87B27DF}\InprocServer32]
//   @="/opt/site/liborvpay41.so"
//   "ThreadingModel"="Both"
//   "Flags"=dword:0000000a
// In quoted text \\, \", \n and \r stand for a backslash, a quote, LF and CR. Lines starting
// with ";" are comments.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "com/internal.h"
#include "com/registry.h"
#include "sys/sys.h"

namespace com::internal {

namespace {

// Serialize puts this line at the top of every file, and Parse skips it as it skips any line that
// starts with ';'.
constexpr std::string_view kHeader =
    "; HKEY_CLASSES_ROOT of this machine's COM registrations. Written by the registrar.\n";

// The inverse of ReadQuoted. It escapes backslash, quote, LF and CR so that a name or text always
// stays on one line. For example, a"b is written as "a\"b" with its surrounding quotes.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
}

// Reads a quoted text at the start of `line`, moving past it.
std::optional<std::string> ReadQuoted(std::string_view& line) {
  // Returns the text with its escapes undone and moves `line` just past the closing quote. On
  // nullopt `line` is left unchanged. An unknown escape such as \t, a backslash at the very end,
  // or a missing closing quote all fail.
  if (line.empty() || line[0] != '"') return std::nullopt;
  std::string text;
  for (size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      // Consumes the text through the closing quote, so the caller sees what follows, such as the
      // '=' after a value name.
      line.remove_prefix(i + 1);
      return text;
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++i == line.size()) return std::nullopt;
    switch (line[i]) {
      case '\\': text += '\\'; break;
      case '"': text += '"'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// Takes the text after '='. It accepts either "dword:" followed by exactly eight hex digits, or
// one quoted text with nothing after it.
std::optional<StoredValue> ReadValue(std::string_view text) {
  StoredValue value;
  constexpr std::string_view kDword = "dword:";
  if (text.substr(0, kDword.size()) == kDword) {
    text.remove_prefix(kDword.size());
    value.type = StoredValue::Type::Dword;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value.dword, 16);
    // Requires exactly eight digits, the form Serialize writes with %08x. So dword:0000000a reads
    // as 10, while dword:a or a trailing space is rejected.
    if (ec != std::errc() || end != text.data() + text.size() || text.size() != 8)
      return std::nullopt;
    return value;
  }
  std::optional<std::string> quoted = ReadQuoted(text);
  if (!quoted || !text.empty()) return std::nullopt;
  value.text = std::move(*quoted);
  return value;
}

// A missing file reads as empty text, which Parse turns into an empty store. Any other failure to
// open or read gives nullopt.
std::optional<std::string> ReadFile(const std::string& path) {
  const sys::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
  std::string text;
  if (!sys::ReadAll(fd.Get(), text)) return std::nullopt;
  return text;
}

// Creates the directories above `path` that are missing.
void CreateParentDirectories(const std::string& path) {
  // Starts at index 1 so that a leading '/' does not produce an empty name. mkdir errors such as
  // EEXIST are ignored. For /a/b/f.reg it makes /a and /a/b but never f.reg itself.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0755);
}

// For example, /a/f.reg gives /a, /f.reg gives /, and f.reg gives ".".
std::string ParentDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes `text` beside `path` and renames it over `path`, so readers see the old or the new
// file whole.
bool ReplaceFile(const std::string& path, std::string_view text) {
  // mkostemp replaces the six X characters with a unique suffix. The temporary therefore sits in
  // the target's own folder, where rename can move it over the target.
  std::string temporary = path + ".XXXXXX";
  sys::Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.Get() < 0) return false;
  // The order matters: the mode is set before the content, the data is flushed before the rename,
  // and close takes the descriptor via Release so it is not closed a second time. The first
  // failing step stops the chain.
  const bool written = ::fchmod(fd.Get(), 0644) == 0 && sys::WriteAll(fd.Get(), text) &&
                       ::fsync(fd.Get()) == 0 && ::close(fd.Release()) == 0 &&
                       ::rename(temporary.c_str(), path.c_str()) == 0;
  // On any failure the temporary is removed and the old store file stays as it was.
  if (!written) ::unlink(temporary.c_str());
  return written;
}

// Uses HOME if it is set and not empty, otherwise the password entry of the real user, otherwise
// /tmp.
std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
    return found->pw_dir;
  return "/tmp";
}

}  // namespace

// Reads the text line by line. A section header makes its key, and each ancestor of it through
// CreateKey, the current key; each value line that follows is stored under that key. Any malformed
// line fails the whole parse.
std::optional<RegistryStore> RegistryStore::Parse(std::string_view text) {
  RegistryStore store;
  std::string key;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Accepts CRLF line endings as well as LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // A header needs at least one character between its brackets, so [] fails, as does a [ line
      // that does not end in ].
      if (line.size() < 3 || line.back() != ']') return std::nullopt;
      key = line.substr(1, line.size() - 2);
      store.CreateKey(key);
      continue;
    }
    // A value line before any section header has no key to belong to.
    if (key.empty()) return std::nullopt;
    std::string name;
    // '@' names the key's default value, which is stored under the empty name, matching how
    // Serialize writes it.
    if (line[0] == '@') {
      line.remove_prefix(1);
    } else {
      std::optional<std::string> quoted = ReadQuoted(line);
      if (!quoted) return std::nullopt;
      name = std::move(*quoted);
    }
    if (line.empty() || line[0] != '=') return std::nullopt;
    std::optional<StoredValue> value = ReadValue(line.substr(1));
    if (!value) return std::nullopt;
    store.SetValue(key, name, std::move(*value));
  }
  return store;
}

// Writes the keys in the map's order, each with its values, even a key that has none. Parsing the
// result therefore recreates the same keys and values.
std::string RegistryStore::Serialize() const {
  std::string out(kHeader);
  for (const auto& [path, values] : keys_) {
    out += "\n[" + path + "]\n";
    for (const auto& [name, value] : values) {
      if (name.empty())
        out += '@';
      else
        AppendQuoted(out, name);
      out += '=';
      if (value.type == StoredValue::Type::Dword) {
        // "dword:%08x" yields 14 characters plus the terminator, which fits within the 16 bytes.
        char hex[16];
        std::snprintf(hex, sizeof hex, "dword:%08x", value.dword);
        out += hex;
      } else {
        AppendQuoted(out, value.text);
      }
      out += '\n';
    }
  }
  return out;
}

// Looks only at the first key at or after path plus a backslash. The trailing backslash keeps a
// sibling such as CLSIDX from counting as a subkey of CLSID.
bool RegistryStore::HasSubkeys(std::string_view path) const {
  const std::string prefix = std::string(path) + '\\';
  const auto it = keys_.lower_bound(prefix);
  return it != keys_.end() && base::StartsWithNoCase(it->first, prefix);
}

// Returns direct children only. Under CLSID, CLSID\{a} yields {a}, while CLSID\{a}\x is skipped
// because its remainder still holds a backslash.
std::vector<std::string> RegistryStore::Subkeys(std::string_view path) const {
  const std::string prefix = std::string(path) + '\\';
  std::vector<std::string> names;
  for (auto it = keys_.lower_bound(prefix);
       it != keys_.end() && base::StartsWithNoCase(it->first, prefix); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    if (rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
  }
  return names;
}

// Returns nullptr when the key or the value is missing. The pointer refers into this store and
// stays valid only while the store lives and that value is not erased.
const StoredValue* RegistryStore::FindValue(std::string_view path, std::string_view name) const {
  const auto key = keys_.find(path);
  if (key == keys_.end()) return nullptr;
  const auto value = key->second.find(name);
  return value == key->second.end() ? nullptr : &value->second;
}

// Also creates every ancestor: A\B\C adds A, A\B and A\B\C. try_emplace leaves keys that already
// exist, and their values, untouched.
void RegistryStore::CreateKey(std::string_view path) {
  for (size_t separator = path.find('\\'); separator != std::string_view::npos;
       separator = path.find('\\', separator + 1))
    keys_.try_emplace(std::string(path.substr(0, separator)));
  keys_.try_emplace(std::string(path));
}

// CreateKey runs first, so the find that follows always hits. The value is then added or
// overwritten.
void RegistryStore::SetValue(std::string_view path, std::string_view name, StoredValue value) {
  CreateKey(path);
  Values& values = keys_.find(path)->second;
  const auto it = values.find(name);
  if (it == values.end())
    values.emplace(std::string(name), std::move(value));
  else
    it->second = std::move(value);
}

// A missing key or a missing value is not treated as an error.
void RegistryStore::DeleteValue(std::string_view path, std::string_view name) {
  const auto key = keys_.find(path);
  if (key == keys_.end()) return;
  const auto value = key->second.find(name);
  if (value != key->second.end()) key->second.erase(value);
}

// Removes the key and every key beneath it, together with their values. Keys that merely share a
// leading name survive, because the prefix ends in a backslash.
void RegistryStore::DeleteTree(std::string_view path) {
  if (const auto key = keys_.find(path); key != keys_.end()) keys_.erase(key);
  const std::string prefix = std::string(path) + '\\';
  auto it = keys_.lower_bound(prefix);
  while (it != keys_.end() && base::StartsWithNoCase(it->first, prefix)) it = keys_.erase(it);
}

// A missing file yields an empty store; an unreadable or malformed file yields nullopt.
std::optional<RegistryStore> LoadStore(const std::string& path) {
  const std::optional<std::string> text = ReadFile(path);
  if (!text) return std::nullopt;
  return RegistryStore::Parse(*text);
}

// Reads the file on every call, outside the lock; only the parse is cached. Callers share one
// immutable store, which stays valid for them even after a later call replaces the cache.
std::shared_ptr<const RegistryStore> CurrentStore() {
  // The last store read, with the text it was parsed from: parsing is skipped while the file
  // holds the same bytes. Guarded by `mutex`.
  static std::mutex mutex;
  static std::string cachedText;
  static std::shared_ptr<const RegistryStore> cached;
  const std::optional<std::string> text = ReadFile(RegistryStorePath());
  // An unreadable or malformed file gives nullptr and leaves the cache as it was.
  if (!text) return nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (cached && *text == cachedText) return cached;
  std::optional<RegistryStore> store = RegistryStore::Parse(*text);
  if (!store) return nullptr;
  cached = std::make_shared<const RegistryStore>(std::move(*store));
  cachedText = *text;
  return cached;
}

// Loads, changes and rewrites the store while holding an exclusive flock on its folder, so
// updaters that go through this function run one at a time. With create false, a missing folder or
// file is left alone and S_OK is returned.
HRESULT UpdateStore(const std::string& path, bool create,
                    const std::function<HRESULT(RegistryStore&)>& change) {
  if (create) CreateParentDirectories(path);
  // The folder is locked rather than a lock file beside the store, which would be left behind.
  const sys::Descriptor folder(
      ::open(ParentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return create ? REGDB_E_WRITEREGDB : S_OK;
  // Retries the wait when a signal interrupts it.
  while (::flock(folder.Get(), LOCK_EX) != 0)
    if (errno != EINTR) return REGDB_E_WRITEREGDB;
  struct stat status {};
  // This check is made after the lock is taken, so no other locker can create or replace the file
  // between the check and the load.
  if (!create && ::stat(path.c_str(), &status) != 0 && errno == ENOENT) return S_OK;
  std::optional<RegistryStore> store = LoadStore(path);
  if (!store) return REGDB_E_READREGDB;
  const HRESULT hr = change(*store);
  // A failed change writes nothing, so the file keeps its old contents.
  if (FAILED(hr)) return hr;
  // When the write succeeds, change's own success code, such as S_FALSE, is returned.
  return ReplaceFile(path, store->Serialize()) ? hr : REGDB_E_WRITEREGDB;
}

}  // namespace com::internal

namespace com {

namespace {

// The store this thread's host named; empty while the environment decides.
thread_local std::string hostRegistryStore;

}  // namespace

// Tries, in order: the path this thread set with UseRegistryStore, then COM_REGISTRY_FILE if it is
// not empty, then a file under the home folder.
std::string RegistryStorePath() {
  if (!hostRegistryStore.empty()) return hostRegistryStore;
  if (const char* path = std::getenv("COM_REGISTRY_FILE"); path && *path) return path;
  return internal::HomeDirectory() + "/.local/share/com/registry.reg";
}

// Affects only the calling thread. An empty path hands the choice back to the environment.
void UseRegistryStore(std::string path) { hostRegistryStore = std::move(path); }

// Returns an empty string when the path is usable. Otherwise it returns a phrase that reads after
// the path, as in path + " is a folder, not a store file".
std::string RegistryStoreProblem(const std::string& path) {
  if (path.empty()) return "is an empty path";
  struct stat status {};
  const auto missing = [] { return errno == ENOENT || errno == ENOTDIR; };
  if (::stat(path.c_str(), &status) != 0) {
    if (!missing()) return std::string("cannot be reached: ") + std::strerror(errno);
    // Missing: registration makes it, and the folders above it, where the nearest existing
    // folder lets it.
    std::string above = internal::ParentDirectory(path);
    // Walks upward until it finds a folder that exists, stopping at / or ".". For /a/b/f.reg with
    // only /a present, it stops at /a.
    while (::stat(above.c_str(), &status) != 0 && missing() && above != "/" && above != ".")
      above = internal::ParentDirectory(above);
    if (!S_ISDIR(status.st_mode)) return "cannot be made: " + above + " is not a folder";
    if (::access(above.c_str(), W_OK | X_OK) != 0)
      return "cannot be made in " + above + ": " + std::strerror(errno);
    return "";
  }
  if (S_ISDIR(status.st_mode)) return "is a folder, not a store file";
  if (!S_ISREG(status.st_mode)) return "is not a regular file";
  const std::optional<std::string> text = internal::ReadFile(path);
  if (!text) return std::string("cannot be read: ") + std::strerror(errno);
  // Parses the content the same way LoadStore would.
  if (!internal::RegistryStore::Parse(*text)) return "is not a registry store file";
  // The store is replaced by a new file renamed over it, so its folder must be writable.
  const std::string folder = internal::ParentDirectory(path);
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "is not writable: its folder " + folder + ": " + std::strerror(errno);
  return "";
}

std::optional<std::string> RegistryValue(std::string_view keyPath, std::string_view name) {
  const std::shared_ptr<const internal::RegistryStore> store = internal::CurrentStore();
  const internal::StoredValue* value = store ? store->FindValue(keyPath, name) : nullptr;
  if (!value) return std::nullopt;
  // Dword values come back as decimal text; dword:0000000a is returned as "10".
  if (value->type == internal::StoredValue::Type::Dword) return std::to_string(value->dword);
  return value->text;
}

std::vector<std::string> RegistrySubkeys(std::string_view keyPath) {
  const std::shared_ptr<const internal::RegistryStore> store = internal::CurrentStore();
  // An unreadable or malformed store reads as having no subkeys.
  return store ? store->Subkeys(keyPath) : std::vector<std::string>{};
}

bool RegistryKeyExists(std::string_view keyPath) {
  const std::shared_ptr<const internal::RegistryStore> store = internal::CurrentStore();
  // An unreadable or malformed store reads as having no such key.
  return store && store->HasKey(keyPath);
}

}  // namespace com
