// State shared by the processes of one server: its one home. Nothing shared is a mapped file:
// a file that processes map and that someone truncates kills each of them at its next touch
// (SIGBUS), and log clean-ups do that.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "sys.h"

namespace sys {

// A small file of fixed layout in a folder that operators tend (log/), read and written in
// place under an exclusive lock of the whole file: a file truncated under it reads as zeros, a
// file deleted or replaced is followed by its name. Its user validates what it reads. One owner
// at a time (not thread-safe); the lock is between processes.
class SharedFile {
 public:
  explicit SharedFile(std::string path) : path_(std::move(path)) {}
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  ~SharedFile() { Unlock(); }

  // Takes the lock of the file that the name now leads to, waiting at most `boundMs` for
  // another holder (a process stopped while it held the lock is not dead and keeps it). The
  // file is opened under OpenSoleFile's rules (made when missing; made by root it is given to
  // the owner of its folder, so that the web server's user can still open it). When the name
  // has come to lead to another file since the last Lock (deleted, replaced), the first
  // `keep` bytes of the file it left are put in `left` (else `left` is emptied), so that what
  // that file held is not lost. "" once held; otherwise why not, naming the file.
  std::string Lock(int64_t boundMs, size_t keep, std::string& left);
  void Unlock();
  // Holding the lock: `size` bytes at `offset`, zeros past the end of the file.
  bool Read(off_t offset, void* data, size_t size) const;
  bool Write(off_t offset, const void* data, size_t size) const;
  // Holding the lock: makes the file exactly `size` bytes long.
  bool Resize(off_t size) const;

 private:
  std::string path_;
  Descriptor file_;
  bool locked_ = false;
};

// Shared memory of `size` bytes for the processes of this effective user, named `name` (no
// '/') with the user appended, so that a tool run as root never makes what the web server's
// user cannot open: a POSIX shared memory object (/dev/shm), out of the operators' folders,
// gone at reboot. Made when missing; then `prepare` runs on it in each process that maps it,
// one at a time, before anyone uses it (it makes the layout when it finds none). Refused,
// with the reason in `problem`, when the object is not this user's alone (owner, mode) or not
// of `size` bytes, or when another process holds it in preparation for more than a second.
// The mapping lasts for the life of the process; nullptr when refused.
void* MapSharedMemory(std::string_view name, size_t size, void (*prepare)(void* memory),
                      std::string& problem);
// The object's name in /dev/shm for this user: `name` and the effective user id.
std::string SharedMemoryName(std::string_view name);

}  // namespace sys
