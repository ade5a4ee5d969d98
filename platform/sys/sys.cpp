/*
 * Wraps the system services the components share: finding a loaded module's folder, reading the
 * real-time and monotonic clocks, writing one line to standard error, reading a process's start
 * time and small regular files, opening a file only when it is a single-linked regular file, and
 * looking up the host's name and IPv4 address. Descriptor owns one file descriptor and closes it
 * when destroyed or reset, so early returns in ReadRegularFile close what they opened.
 * ProcessStartTime reads through ReadRegularFile, and WriteErrorLine writes through WriteAll. The
 * read and write loops retry after EINTR.
 */
#include "sys.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/base.h"

namespace sys {

std::string ModuleDirectory(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  if (path.find('/') == std::string::npos) {
    // A program started through PATH reports its bare name: ask the kernel instead.
    char self[PATH_MAX];
    // One byte is held back; readlink writes no terminator, so the length n bounds the copy.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    path.assign(self, static_cast<size_t>(n));
  }
  // Keeps the trailing '/': "/usr/lib/m.so" gives "/usr/lib/".
  return path.substr(0, path.rfind('/') + 1);
}

LocalTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Milliseconds come from the same reading as the seconds: 999,500,000 ns gives 999.
  return LocalTimeOf(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

LocalTime LocalTimeOf(int64_t seconds, int millisecond) {
  const time_t when = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&when, &local);
  // tm_year counts from 1900 and tm_mon from 0 (January), hence the corrections.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     millisecond};
}

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 5 s and 250,000,000 ns give 5250.
  return int64_t{ts.tv_sec} * 1'000 + ts.tv_nsec / 1'000'000;
}

void WriteErrorLine(std::string_view line) {
  std::string text(line);
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  text += '\n';
  WriteAll(STDERR_FILENO, text);
}

std::optional<uint64_t> ProcessStartTime(int pid) {
  std::string text;
  if (ReadRegularFile("/proc/" + std::to_string(pid) + "/stat", 1024, text) != FileRead::Read)
    return std::nullopt;
  // The command name (field 2) may hold blanks and parentheses: count from its last ')'.
  size_t at = text.rfind(')');
  // Each step moves to the blank before the next field, so twenty steps from field 2's ')' end on
  // the blank before field 22.
  for (int number = 2; number < 22 && at != std::string::npos; ++number) at = text.find(' ', at + 1);
  if (at == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(text).substr(at + 1);
  // With no blank after field 22, find gives npos and the rest of the text is parsed.
  const std::optional<int64_t> ticks = base::ParseDecimal(rest.substr(0, rest.find(' ')));
  if (!ticks) return std::nullopt;
  return static_cast<uint64_t>(*ticks);
}

FileRead ReadRegularFile(const std::string& path, size_t limit, std::string& text) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // Only a missing name is Missing; any other open failure, such as a denied permission, is
  // Unreadable.
  if (fd.Get() < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Unreadable;
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return FileRead::Unreadable;
  // Sized to `limit` and cut back to what arrived, so a longer file stops at `limit` bytes.
  text.assign(limit, '\0');
  size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd.Get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Cleared so that partial content is never taken for the file.
      text.clear();
      return FileRead::Unreadable;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  text.resize(filled);
  return FileRead::Read;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Hands the descriptor over unclosed, leaving -1 so the destructor closes nothing.
int Descriptor::Release() { return std::exchange(fd_, -1); }

void Descriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int OpenSoleFile(const std::string& path, int access, struct stat& status) {
  // A bare name gives npos, and npos + 1 is 0, so the whole path is checked.
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  if (std::any_of(name.begin(), name.end(), base::IsControlByte)) {
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK keeps a FIFO planted in the file's place from blocking the open; it means
  // nothing to the regular file that is then required.
  const int fd = ::open(path.c_str(), access | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
  if (fd < 0) return -1;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
    // EMLINK only for a regular file with extra links; anything else is EINVAL.
    const int reason = S_ISREG(status.st_mode) && status.st_nlink > 1 ? EMLINK : EINVAL;
    ::close(fd);
    // Set after close, which may itself change errno.
    errno = reason;
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ReadAll(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<size_t>(n));
  }
}

std::optional<std::string> HostName() {
  char name[256] = {};
  // The zeroed buffer and the held-back byte keep a truncated name terminated.
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return name;
}

std::string Ipv4AddressOf(const std::string& hostName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
  char dotted[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted);
  // Freed only after inet_ntop, since `in` points into the list.
  freeaddrinfo(found);
  return dotted;
}

}  // namespace sys
