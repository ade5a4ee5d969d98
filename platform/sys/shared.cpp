#include "shared.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace sys {

namespace {

// A held lock's wait between two tries: short beside a payment, long beside a system call.
void PauseBriefly() {
  const timespec pause{0, 1'000'000};
  ::nanosleep(&pause, nullptr);
}

// Takes the exclusive open-file lock of the whole of `fd`; false once `deadline` has passed
// with another holder, or on an error. The lock goes with the descriptor, and with its
// process, so a holder that dies leaves none behind.
bool LockBefore(int fd, int64_t deadline) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    if (MonotonicMs() >= deadline) return false;
    PauseBriefly();
  }
}

// A file made by root in a folder of another user is given to that user: the web server's
// user must be able to open what a tool run as root made. False when it stays root's.
bool GiveToFolderOwner(int fd, const std::string& path) {
  if (::geteuid() != 0) return true;
  struct stat folder {};
  const std::string directory = path.substr(0, path.rfind('/') + 1);
  if (::stat(directory.empty() ? "." : directory.c_str(), &folder) != 0) return false;
  return folder.st_uid == 0 || ::fchown(fd, folder.st_uid, folder.st_gid) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string OpenProblem(const std::string& path, int error) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    if (S_ISLNK(status.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(status.st_mode)) return "it is not a regular file";
  }
  return std::strerror(error != 0 ? error : EIO);
}

std::string SharedFile::Lock(int64_t boundMs, size_t keep, std::string& left) {
  const int64_t deadline = MonotonicMs() + boundMs;
  left.clear();
  for (;;) {
    if (file_.Get() < 0) {
      struct stat status {};
      const bool existed = ::lstat(path_.c_str(), &status) == 0;
      file_.Reset(OpenSoleFile(path_, O_RDWR, status));
      if (file_.Get() < 0) return path_ + " cannot be opened: " + OpenProblem(path_, errno);
      // Best effort: one that stays root's is refused at the web server user's open, which
      // names the reason.
      if (!existed) GiveToFolderOwner(file_.Get(), path_);
    }
    if (!LockBefore(file_.Get(), deadline))
      return path_ + " stays locked by another process (one stopped while it held it)";
    // Under the lock, every writer of the file it left has seen the name move or wrote
    // before this reading.
    struct stat opened {}, named {};
    if (::fstat(file_.Get(), &opened) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
        SameFile(opened, named) && named.st_nlink == 1) {
      locked_ = true;
      return {};
    }
    left.assign(keep, '\0');
    locked_ = true;
    if (!Read(0, left.data(), keep)) left.clear();
    Unlock();
    file_.Reset();
    if (MonotonicMs() >= deadline) return path_ + " keeps being replaced";
  }
}

void SharedFile::Unlock() {
  if (!locked_) return;
  struct flock whole {};
  whole.l_type = F_UNLCK;
  whole.l_whence = SEEK_SET;
  ::fcntl(file_.Get(), F_OFD_SETLK, &whole);
  locked_ = false;
}

bool SharedFile::Read(off_t offset, void* data, size_t size) const {
  auto* bytes = static_cast<char*>(data);
  std::memset(bytes, 0, size);
  for (size_t filled = 0; filled < size;) {
    const ssize_t n = ::pread(file_.Get(), bytes + filled, size - filled,
                              offset + static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  return true;
}

bool SharedFile::Write(off_t offset, const void* data, size_t size) const {
  const auto* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(file_.Get(), bytes + done, size - done,
                               offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SharedFile::Resize(off_t size) const { return ::ftruncate(file_.Get(), size) == 0; }

std::string SharedMemoryName(std::string_view name) {
  return "/" + std::string(name) + "." + std::to_string(::geteuid());
}

void* MapSharedMemory(std::string_view name, size_t size, void (*prepare)(void* memory),
                      std::string& problem) {
  const std::string path = SharedMemoryName(name);
  const Descriptor object(::shm_open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                     0600));
  if (object.Get() < 0) {
    problem = "/dev/shm" + path + " cannot be opened: " + std::strerror(errno);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(object.Get(), &status) != 0 || status.st_uid != ::geteuid() ||
      (status.st_mode & 077) != 0) {
    problem = "/dev/shm" + path + " is not this user's alone (owner or mode)";
    return nullptr;
  }
  // One process sizes and prepares it at a time. Only this user can hold the lock, and a
  // holder that is stopped is waited for a second at most.
  const int64_t deadline = MonotonicMs() + 1000;
  while (::flock(object.Get(), LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || MonotonicMs() >= deadline) {
      problem = "/dev/shm" + path + " stays locked by another process";
      return nullptr;
    }
    PauseBriefly();
  }
  // A size other than none or the layout's is another layout's object: never shrunk or grown
  // under processes that map it.
  if (::fstat(object.Get(), &status) != 0 ||
      (status.st_size != 0 && status.st_size != static_cast<off_t>(size)) ||
      (status.st_size == 0 && ::ftruncate(object.Get(), static_cast<off_t>(size)) != 0)) {
    problem = "/dev/shm" + path + " is not of the size of its layout";
    return nullptr;
  }
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, object.Get(), 0);
  if (memory == MAP_FAILED) {
    problem = "/dev/shm" + path + " cannot be mapped: " + std::strerror(errno);
    return nullptr;
  }
  prepare(memory);
  // The mapping keeps the open file, and so this lock, past the descriptor's close.
  ::flock(object.Get(), LOCK_UN);
  return memory;
}

}  // namespace sys
