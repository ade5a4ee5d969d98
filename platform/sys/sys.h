// The few operating-system services the components need: where a module's file lives, files
// that many writers append lines to, the clock, and the host's name.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sys {

// Directory of the loaded file (shared library or program) that contains `address`, ending
// with "/"; "" when the loader cannot say.
std::string ModuleDirectory(const void* address);

// One reading of the clock, broken into local date and time plus milliseconds, so that the
// milliseconds always belong to the second shown.
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime Now();
// The local date and time of `seconds` since the epoch, at `millisecond` of that second.
LocalTime LocalTimeOf(int64_t seconds, int millisecond);

// Milliseconds of a clock that only moves forward (not set back with the date), for deadlines.
int64_t MonotonicMs();

// A file opened for appending, shareable by any number of writers in this and other
// processes. Each Append lands as one piece at the current end of the file and reaches the
// disk before the call returns. Writers that append to the same file share their flushes: one
// flush covers every line appended before it started, so parallel writers do not queue behind
// one flush each. Writers in this process always share; writers in other processes share too
// when every one of them opens the file with the same flush table (shared memory that each
// maps). A writer waits for another's flush at most a second: a flusher stopped (not dead)
// does not hold the others. Any number of AppendFiles, on any threads, may append to one file; one AppendFile may
// serve several threads at once (Append, Write, AwaitDurable), while Open and Close are its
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

  // The flush state of one file, shared by its AppendFiles; defined in sys.cpp.
  struct FlushGroup;

 private:
  int fd_ = -1;
  std::shared_ptr<FlushGroup> group_;
  // The group's generation when this file joined it: a table slot that has since passed to
  // another file no longer speaks for this one.
  uint64_t generation_ = 0;
};

// Writes `line` and a line feed to standard error with one write(2) (another only for what a
// short write left), past any stdio buffer: a web server's error log has the whole line while
// the worker still runs, never interleaved with another thread's. Line breaks inside `line`
// become blanks, so one call is one line.
void WriteErrorLine(std::string_view line);

// The start time of process `pid` in clock ticks after boot (field 22 of /proc/PID/stat);
// nullopt when no such process exists. With the pid it names one process: a pid the kernel
// gives again later comes with a later start time.
std::optional<uint64_t> ProcessStartTime(int pid);

// Reading a file that lies beside a module (a configuration or key file), fail-closed.
enum class FileRead {
  Missing,     // nothing by that name
  Read,        // `text` holds the file's first `limit` bytes
  Unreadable,  // there is something, but not a regular file that could be read
};

// Reads at most `limit` bytes of the regular file `path`. Opened without blocking, so that a
// FIFO or a device in the file's place fails at once (Unreadable) instead of holding the
// caller, and close-on-exec. Ask for one byte more than a file may hold to tell an oversized
// one.
FileRead ReadRegularFile(const std::string& path, size_t limit, std::string& text);

// A file descriptor, closed when the object goes unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  int Release();
  // Closes the descriptor held, then holds `fd`.
  void Reset(int fd = -1);

 private:
  int fd_;
};

// Opens `path` for `access` (O_RDWR, or O_WRONLY | O_APPEND) as AppendFile::Open does: created
// when missing (mode 0640, less the umask), never blocking on a FIFO, closed on exec; -1 (errno
// says why) unless it is a regular file of one link, not reached through a symbolic link as
// its last component, whose name holds no control byte. Fills `status`.
int OpenSoleFile(const std::string& path, int access, struct stat& status);

// Why `path` could not be opened (errno `error`), for a reader: "it is a symbolic link", "it is
// not a regular file", or the system's text for `error`.
std::string OpenProblem(const std::string& path, int error);

// ---- State shared by the processes of one server ------------------------------------------
// The one home for it. Nothing shared is a mapped file: a file that processes map and that
// someone truncates kills each of them at its next touch (SIGBUS), and log clean-ups do that.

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

// Writes all of `bytes` to `fd`, continuing after a short write; false on an error (errno
// says which).
bool WriteAll(int fd, std::string_view bytes);
// Appends what is left to read of `fd` to `text`; false on an error (errno says which).
bool ReadAll(int fd, std::string& text);

// The host's name; nullopt when it cannot be read.
std::optional<std::string> HostName();

// The first IPv4 address the name resolves to, dotted; "" when it resolves to none.
std::string Ipv4AddressOf(const std::string& hostName);

}  // namespace sys
