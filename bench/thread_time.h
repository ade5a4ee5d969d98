// Where a thread's time goes, for the payment benchmarks: on a CPU, waiting for one (runnable
// but not running), blocked until an append is durable (sys::AppendFile::AwaitDurable: a
// flush of its own or another writer's), blocked on a contended lock (a mutex of this
// program's code, flock), and the rest (blocked on the network, the gateway, a child process).
//
// A benchmark program that links thread_time.cpp is linked with `-Wl,--wrap=` for
// pthread_mutex_lock, flock, fdatasync and sys::AppendFile::AwaitDurable (the
// target_link_options in bench/CMakeLists.txt), so that the program's own calls pass through
// the clocks here; calls made inside shared libraries (OpenSSL, the C++ library) are not seen.
#pragma once

#include <cstdint>

namespace bench {

struct ThreadTime {
  int64_t wallNs = 0;
  int64_t cpuNs = 0;       // running
  int64_t cpuWaitNs = 0;   // runnable, waiting for a CPU
  int64_t flushNs = 0;     // blocked inside sys::AppendFile::AwaitDurable, locks there excluded
  int64_t lockNs = 0;      // blocked on a contended lock
  int64_t flushes = 0;     // fdatasync calls made
  int64_t fdatasyncNs = 0; // wall time inside them
  int64_t RestNs() const { return wallNs - cpuNs - cpuWaitNs - flushNs - lockNs; }
  ThreadTime& operator+=(const ThreadTime& other);
};

// The calling thread's clocks since it started: differences of two readings give an
// interval's split.
ThreadTime ThisThreadTime();
ThreadTime operator-(const ThreadTime& a, const ThreadTime& b);

}  // namespace bench
