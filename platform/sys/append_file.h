// Files that many writers, in this process and others, append lines to, each line on disk
// before its call returns, the writers sharing their flushes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sys {

// A file opened for appending, shareable by any number of writers in this and other
// processes. Each Append lands as one piece at the current end of the file and reaches the
// disk before the call returns. Writers that append to the same file share their flushes: one
// flush covers every line appended before it started, so parallel writers do not queue behind
// one flush each. Writers in this process always share; writers in other processes share too
// when every one of them opens the file with the same flush table (shared memory that each
// maps). A writer waits for another's flush at most a second: a flusher stopped (not dead)
// does not hold the others. Any number of AppendFiles, on any threads, may append to one
// file; one AppendFile may serve several threads at once (Append, Write, AwaitDurable), while Open and Close are its
// owner's alone, with no other call under way.
class AppendFile {
 public:
  AppendFile();
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Creates the file when missing (mode 0640, less the umask), keeps its contents otherwise;
  // never creates directories. Fails on anything but a regular file, when the last component
  // of `path` is a symbolic link or the file has more than one link, so that a link planted
  // in its place cannot redirect the writes, and when that name holds a control byte
  // (base::IsControlByte), so that no file name carries a line break. Never blocks on what
  // it finds in the file's place (a FIFO). The descriptor is closed on exec.
  // `flushTable`, when given, names the flush table shared with the other processes of this
  // user (MapSharedMemory); when it cannot be used, the flushes are shared within this process
  // only, and the web server's error log says why (once a process).
  bool Open(const std::string& path, const std::string& flushTable = {});
  bool IsOpen() const { return fd_ >= 0; }
  // The open descriptor (-1 when closed), for locks and status queries; it stays this
  // object's to close.
  int Handle() const { return fd_; }
  // Write, then AwaitDurable: true when `bytes` are on disk.
  bool Append(std::string_view bytes) {
    const std::optional<uint64_t> ticket = Write(bytes);
    return ticket && AwaitDurable(*ticket);
  }
  // The two halves of Append, for a caller that must let go of something (a lock) once the
  // bytes are in the file and before they are on disk. Write lands `bytes` and returns the
  // ticket that AwaitDurable takes; nullopt when writing failed (errno says why).
  std::optional<uint64_t> Write(std::string_view bytes);
  // True once every byte written up to `ticket` is on disk; false when a flush that covered
  // them failed.
  bool AwaitDurable(uint64_t ticket);
  void Close();

  // The flush state of one file, shared by its AppendFiles.
  struct FlushGroup;

 private:
  int fd_ = -1;
  std::shared_ptr<FlushGroup> group_;
  // The group's generation when this file joined it: a table slot that has since passed to
  // another file no longer speaks for this one.
  uint64_t generation_ = 0;
};

}  // namespace sys
