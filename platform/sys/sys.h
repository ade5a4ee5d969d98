// The few operating-system services the components need: where a module's file lives, files
// that many writers append lines to, the clock, and the host's name.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
// when every one of them opens the file with the same flush table (a file of its own that each
// maps). Any number of AppendFiles, on any threads, may append to one file; one AppendFile may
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
  // `flushTable`, when given, names the flush table shared with the other processes: created
  // when missing (0640, under the same rules as `path`); when it cannot be used, the flushes
  // are shared within this process only.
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

 private:
  int fd_;
};

// Opens `path` for `access` (O_RDWR, or O_WRONLY | O_APPEND) as AppendFile::Open does: created
// when missing (mode 0640, less the umask), never blocking on a FIFO, closed on exec; -1 (errno
// says why) unless it is a regular file of one link, not reached through a symbolic link as
// its last component, whose name holds no control byte. Fills `status`.
int OpenSoleFile(const std::string& path, int access, struct stat& status);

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
