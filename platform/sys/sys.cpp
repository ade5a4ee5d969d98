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
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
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
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    path.assign(self, static_cast<size_t>(n));
  }
  return path.substr(0, path.rfind('/') + 1);
}

LocalTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return LocalTimeOf(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

LocalTime LocalTimeOf(int64_t seconds, int millisecond) {
  const time_t when = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&when, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     millisecond};
}

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// The flushes of one file (by device and inode) shared by its writers in this process.
// fdatasync on any descriptor of a file flushes every byte written to it, whoever wrote them.
// Tickets count completed writes: a flush that starts when `appended` is N covers tickets
// up to N.
struct AppendFile::FlushGroup {
  std::mutex mutex;
  std::condition_variable flushed;
  uint64_t appended = 0;  // tickets handed out, one per completed write
  uint64_t durable = 0;   // every ticket up to this one is on disk
  // Tickets from failedFrom to failedUpTo may have been lost by a failed flush: those it
  // covered, and those written while it ran, whose bytes its write back may have taken along.
  // A later flush that succeeds does not prove them on disk (the kernel reports a lost write
  // back only once per descriptor), so they stay failed.
  uint64_t failedFrom = 1;
  uint64_t failedUpTo = 0;
  bool flushing = false;

  bool WaitDurable(int fd, uint64_t ticket);
};

bool AppendFile::FlushGroup::WaitDurable(int fd, uint64_t ticket) {
  std::unique_lock lock(mutex);
  for (;;) {
    if (failedFrom <= ticket && ticket <= failedUpTo) {
      errno = EIO;
      return false;
    }
    if (durable >= ticket) return true;
    if (!flushing) break;
    flushed.wait(lock);
  }
  flushing = true;
  const uint64_t covered = appended;
  lock.unlock();
  const bool ok = ::fdatasync(fd) == 0;
  lock.lock();
  flushing = false;
  if (ok) {
    durable = std::max(durable, covered);
  } else {
    if (failedUpTo < failedFrom) failedFrom = durable + 1;
    failedUpTo = std::max(failedUpTo, appended);
  }
  flushed.notify_all();
  return ok;
}

namespace {

// Groups by file identity, each alive while an AppendFile holds it. Guarded by groupsMutex.
std::mutex groupsMutex;
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<AppendFile::FlushGroup>> groups;

}  // namespace

AppendFile::AppendFile() = default;

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path) {
  Close();
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  if (std::any_of(name.begin(), name.end(), base::IsControlByte)) {
    errno = EINVAL;
    return false;
  }
  // O_NONBLOCK keeps a FIFO planted in the file's place from blocking the open; it means
  // nothing to the regular file that is then required.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
  if (fd < 0) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
    const int reason = S_ISREG(status.st_mode) && status.st_nlink > 1 ? EMLINK : EINVAL;
    ::close(fd);
    errno = reason;
    return false;
  }
  std::lock_guard lock(groupsMutex);
  // Forget groups no writer holds any more, so the map does not grow with every day's files.
  std::erase_if(groups, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<FlushGroup>& slot = groups[{status.st_dev, status.st_ino}];
  group_ = slot.lock();
  if (!group_) {
    group_ = std::make_shared<FlushGroup>();
    slot = group_;
  }
  fd_ = fd;
  return true;
}

std::optional<uint64_t> AppendFile::Write(std::string_view bytes) {
  if (fd_ < 0) {
    errno = EBADF;
    return std::nullopt;
  }
  // O_APPEND places each write at the end atomically, so lines of concurrent writers
  // interleave whole. Local file systems complete a regular-file write in one call; a short
  // write (disk full) continues where it stopped.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return std::nullopt;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  std::lock_guard lock(group_->mutex);
  return ++group_->appended;
}

bool AppendFile::AwaitDurable(uint64_t ticket) { return group_->WaitDurable(fd_, ticket); }

void AppendFile::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // The registry is not touched here: a log closed while the process exits may outlive it.
  group_.reset();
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
  for (int number = 2; number < 22 && at != std::string::npos; ++number) at = text.find(' ', at + 1);
  if (at == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(text).substr(at + 1);
  const std::optional<int64_t> ticks = base::ParseDecimal(rest.substr(0, rest.find(' ')));
  if (!ticks) return std::nullopt;
  return static_cast<uint64_t>(*ticks);
}

FileRead ReadRegularFile(const std::string& path, size_t limit, std::string& text) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Unreadable;
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return FileRead::Unreadable;
  text.assign(limit, '\0');
  size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd.Get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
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

int Descriptor::Release() { return std::exchange(fd_, -1); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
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
  freeaddrinfo(found);
  return dotted;
}

}  // namespace sys
