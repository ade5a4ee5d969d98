// The few operating-system services the components need: where a module's file lives, the
// clock, reading and opening files fail-closed, and the host's name. Files that many writers
// append to are in append_file.h, state that a server's processes share in shared.h.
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
