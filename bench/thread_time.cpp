/*
 * Counts, per thread, the time lost to contended locks, to sys::AppendFile::AwaitDurable and to
 * fdatasync, through linker-wrapped replacements of those calls, and combines these counters with
 * clock readings into a ThreadTime snapshot. The counters only grow and are thread_local, so each
 * thread sees only its own calls, and subtracting two snapshots gives one interval's split.
 * BlockedSince derives blocked time as wall time minus running and runnable time.
 */
#include "thread_time.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "sys/append_file.h"
#include "sys/sys.h"

// The real functions behind the linker's --wrap.
extern "C" {
int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
int __real_flock(int fd, int operation);
int __real_fdatasync(int fd);
// The mangled name of sys::AppendFile::AwaitDurable, declared as a free function whose first
// parameter is the object.
bool __real__ZN3sys10AppendFile12AwaitDurableEm(sys::AppendFile* file, uint64_t ticket);
}

namespace bench {

namespace {

// ThisThreadTime copies these running totals into each snapshot.
thread_local int64_t flushNs = 0;
thread_local int64_t lockNs = 0;
thread_local int64_t flushes = 0;
thread_local int64_t fdatasyncNs = 0;

int64_t Nanoseconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Nanoseconds this thread spent runnable but not running (the second field of its schedstat),
// read through a descriptor kept per thread: it names the thread that opened it.
int64_t CpuWaitNs() {
  // Opened once per thread on first use; /proc/thread-self resolves to the opening thread, so a
  // shared descriptor would read one thread for all.
  thread_local const sys::Descriptor schedstat(
      ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC));
  char text[96];
  const ssize_t n = ::pread(schedstat.Get(), text, sizeof text - 1, 0);
  // A failed or empty read gives 0, so that thread's runnable time is counted as blocked or rest
  // instead.
  if (n <= 0) return 0;
  text[n] = '\0';
  char* rest = nullptr;
  // Skips the first field, the time spent running: for "1200 340 5\n" the result is 340.
  std::strtoll(text, &rest, 10);
  return std::strtoll(rest, nullptr, 10);
}

// Time blocked since `start`: neither running nor waiting for a CPU.
int64_t BlockedSince(const ThreadTime& start) {
  const ThreadTime now = ThisThreadTime();
  // For example, 10 ms of wall time with 3 ms running and 2 ms runnable gives 5 ms blocked.
  return (now.wallNs - start.wallNs) - (now.cpuNs - start.cpuNs) -
         (now.cpuWaitNs - start.cpuWaitNs);
}

}  // namespace

ThreadTime& ThreadTime::operator+=(const ThreadTime& other) {
  wallNs += other.wallNs;
  cpuNs += other.cpuNs;
  cpuWaitNs += other.cpuWaitNs;
  flushNs += other.flushNs;
  lockNs += other.lockNs;
  flushes += other.flushes;
  fdatasyncNs += other.fdatasyncNs;
  return *this;
}

ThreadTime ThisThreadTime() {
  return {Nanoseconds(CLOCK_MONOTONIC), Nanoseconds(CLOCK_THREAD_CPUTIME_ID), CpuWaitNs(),
          flushNs, lockNs, flushes, fdatasyncNs};
}

ThreadTime operator-(const ThreadTime& a, const ThreadTime& b) {
  return {a.wallNs - b.wallNs,   a.cpuNs - b.cpuNs,     a.cpuWaitNs - b.cpuWaitNs,
          a.flushNs - b.flushNs, a.lockNs - b.lockNs, a.flushes - b.flushes,
          a.fdatasyncNs - b.fdatasyncNs};
}

}  // namespace bench

extern "C" {

// An uncontended lock costs no clock reading.
int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  // Only a lock that is already held is timed.
  if (pthread_mutex_trylock(mutex) == 0) return 0;
  const bench::ThreadTime start = bench::ThisThreadTime();
  const int result = __real_pthread_mutex_lock(mutex);
  bench::lockNs += bench::BlockedSince(start);
  return result;
}

int __wrap_flock(int fd, int operation) {
  // Non-blocking and unlock calls pass through untimed.
  if ((operation & (LOCK_NB | LOCK_UN)) != 0) return __real_flock(fd, operation);
  const int tried = __real_flock(fd, operation | LOCK_NB);
  // Any failure other than contention returns at once, with errno as the trial left it.
  if (tried == 0 || errno != EWOULDBLOCK) return tried;
  const bench::ThreadTime start = bench::ThisThreadTime();
  const int result = __real_flock(fd, operation);
  bench::lockNs += bench::BlockedSince(start);
  return result;
}

int __wrap_fdatasync(int fd) {
  const int64_t start = bench::Nanoseconds(CLOCK_MONOTONIC);
  const int result = __real_fdatasync(fd);
  // Plain wall time, so CPU and runnable time inside the call are included; failed calls count as
  // flushes too.
  bench::fdatasyncNs += bench::Nanoseconds(CLOCK_MONOTONIC) - start;
  ++bench::flushes;
  return result;
}

bool __wrap__ZN3sys10AppendFile12AwaitDurableEm(sys::AppendFile* file, uint64_t ticket) {
  const bench::ThreadTime start = bench::ThisThreadTime();
  const bool durable = __real__ZN3sys10AppendFile12AwaitDurableEm(file, ticket);
  // Lock time gained during the call is taken out, so a lock contended inside AwaitDurable counts
  // only in lockNs.
  bench::flushNs += bench::BlockedSince(start) - (bench::lockNs - start.lockNs);
  return durable;
}

}  // extern "C"
