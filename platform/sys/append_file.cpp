#include "append_file.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>

#include "shared.h"
#include "sys.h"

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace sys {

namespace {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

// ---- Shared flushes ----------------------------------------------------------------------

// The flushes of one file (by device and inode) shared by its writers. fdatasync on any
// descriptor of a file flushes every byte written to it, whoever wrote them. Tickets count
// completed writes: a flush that starts when `appended` is N covers tickets up to N. The writer
// that flushes holds `lock` for the whole flush; the others sleep on `flushes` until it ends and
// then find their tickets covered without the lock. A group lives on the heap for the writers of
// one process, or in a slot of a flush table that several processes map: there every field is
// read and written in place by all of them, and `lock` is robust, so that a writer killed while
// it flushes leaves the flush to the next. A writer killed between two stores leaves nothing
// that claims more on disk than is: `durable` moves only after a flush that succeeded, and a
// failure it had not finished recording is reported again to the next flush through any other
// descriptor (the kernel tells each descriptor once).
struct alignas(64) AppendFile::FlushGroup {
  // A table slot's lock is shared between processes and robust; a heap group's is not.
  explicit FlushGroup(bool processShared = true);
  ~FlushGroup() { pthread_mutex_destroy(&lock); }

  enum class Ticket { OnDisk, Lost, Pending, Stale };
  // What is known of `ticket`, handed out by this group in generation `joined`, without the lock.
  Ticket StateOf(uint64_t ticket, uint64_t joined) const;
  // Holding `lock`: flushes `fd` unless `ticket` is known already, then lets the lock go.
  void FlushHeld(int fd, uint64_t ticket, uint64_t joined);
  // Holding `lock`, before a flush: when the last flush served several writers, their next
  // lines are likely under way. Waits for as many, at most half a flush's time, so that one
  // flush serves them again rather than one flush the first of them and another the rest.
  void AwaitFollowers() const;

  pthread_mutex_t lock;
  std::atomic<uint32_t> flushes{0};    // flushes ended; a futex word
  std::atomic<uint32_t> sleepers{0};   // writers asleep on it, or a few more after a kill
  std::atomic<int> lastError{0};       // errno of the last flush that failed
  std::atomic<uint64_t> generation{0};  // moves on when a table slot passes to another file
  std::atomic<uint64_t> device{0}, inode{0};  // a table slot's file; 0, 0 when free
  std::atomic<int64_t> lastUsed{0};    // MonotonicMs of a table slot's last use
  std::atomic<uint64_t> appended{0};   // tickets handed out, one per completed write
  std::atomic<uint64_t> durable{0};    // every ticket up to this one is on disk
  // Tickets from failedFrom to failedUpTo may have been lost by a failed flush: those it
  // covered, and those written while it ran, whose bytes its write back may have taken along.
  // A later flush that succeeds does not prove them on disk (the kernel reports a lost write
  // back only once per descriptor), so they stay failed. Once set, the range only grows.
  std::atomic<uint64_t> failedFrom{1}, failedUpTo{0};
  std::atomic<uint64_t> lastCovered{0};  // tickets the last successful flush took to disk
  std::atomic<int64_t> lastFlushNs{0};   // and how long it took
};

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free &&
              std::atomic<uint64_t>::is_always_lock_free);

// A flusher killed mid-flush wakes nobody: sleepers look again after this bound, and the robust
// lock then passes to one of them.
constexpr long kFlushSleepBoundNs = 10'000'000;
// A holder stopped, not dead (SIGSTOP, a debugger, a frozen cgroup), keeps a lock: those who
// wait for it give up after this long and do without it (a flush of their own, a flush group
// of their own process). Longer than a slow flush, short beside a payment.
constexpr int64_t kHolderBoundMs = 1000;

void SleepWhileUnchanged(std::atomic<uint32_t>& word, uint32_t seen) {
  const timespec bound{0, kFlushSleepBoundNs};
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, seen, &bound, nullptr, 0);
}

void WakeAll(std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr,
            0);
}

void InitLock(pthread_mutex_t& lock, bool processShared) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  if (processShared) {
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  }
  pthread_mutex_init(&lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// pthread_mutex_clocklock on the monotonic clock. ThreadSanitizer (GCC 12's runtime) does not
// intercept it, so it is told of the lock here; otherwise it reports the unlock that follows.
int ClockLock(pthread_mutex_t& lock, const timespec& deadline) {
#ifdef __SANITIZE_THREAD__
  __tsan_mutex_pre_lock(&lock, __tsan_mutex_try_lock);
#endif
  const int result = pthread_mutex_clocklock(&lock, CLOCK_MONOTONIC, &deadline);
#ifdef __SANITIZE_THREAD__
  const bool taken = result == 0 || result == EOWNERDEAD;
  __tsan_mutex_post_lock(&lock, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
#endif
  return result;
}

// Takes a robust lock whose last holder may have died holding it: every field it guards is
// one store, so the state it left is consistent. Waits at most kHolderBoundMs (ETIMEDOUT), on
// a clock that wall-clock steps do not move, or not at all (EBUSY).
int TakeLock(pthread_mutex_t& lock, bool wait) {
  int result = 0;
  if (wait) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kHolderBoundMs / 1000;
    result = ClockLock(lock, deadline);
  } else {
    result = pthread_mutex_trylock(&lock);
  }
  if (result != EOWNERDEAD) return result;
  pthread_mutex_consistent(&lock);
  return 0;
}

}  // namespace

AppendFile::FlushGroup::FlushGroup(bool processShared) { InitLock(lock, processShared); }

void AppendFile::FlushGroup::AwaitFollowers() const {
  const uint64_t expected = lastCovered.load();
  if (expected < 2) return;
  const int64_t deadline = MonotonicNs() + std::min<int64_t>(lastFlushNs.load() / 2, 1'000'000);
  while (appended.load() - durable.load() < expected && MonotonicNs() < deadline) sched_yield();
}

AppendFile::FlushGroup::Ticket AppendFile::FlushGroup::StateOf(uint64_t ticket,
                                                               uint64_t joined) const {
  if (generation.load() != joined) return Ticket::Stale;
  // durable before the failed range, and failedUpTo before failedFrom, against the order they
  // are stored in: a failure stored before a success that is seen is seen too.
  const uint64_t onDisk = durable.load();
  const uint64_t upTo = failedUpTo.load();
  const uint64_t from = failedFrom.load();
  if (generation.load() != joined) return Ticket::Stale;
  if (from <= ticket && ticket <= upTo) return Ticket::Lost;
  return ticket <= onDisk ? Ticket::OnDisk : Ticket::Pending;
}

void AppendFile::FlushGroup::FlushHeld(int fd, uint64_t ticket, uint64_t joined) {
  const bool needed = StateOf(ticket, joined) == Ticket::Pending;
  if (needed) {
    AwaitFollowers();
    const int64_t start = MonotonicNs();
    const uint64_t covered = appended.load();
    if (::fdatasync(fd) == 0) {
      lastCovered.store(covered - std::min(covered, durable.load()));
      lastFlushNs.store(MonotonicNs() - start);
      durable.store(std::max(durable.load(), covered));
    } else {
      lastError.store(errno);
      if (failedUpTo.load() < failedFrom.load()) failedFrom.store(durable.load() + 1);
      failedUpTo.store(std::max(failedUpTo.load(), appended.load()));
    }
    lastUsed.store(MonotonicMs());
    flushes.fetch_add(1);
  }
  pthread_mutex_unlock(&lock);
  if (needed && sleepers.load() != 0) WakeAll(flushes);
}

namespace {

using FlushGroup = AppendFile::FlushGroup;

// Groups of this process by file identity, each alive while an AppendFile holds it. Guarded by
// groupsMutex.
std::mutex groupsMutex;
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<FlushGroup>> groups;

std::shared_ptr<FlushGroup> ProcessGroup(dev_t device, ino_t inode) {
  std::lock_guard lock(groupsMutex);
  // Forget groups no writer holds any more, so the map does not grow with every day's files.
  std::erase_if(groups, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<FlushGroup>& slot = groups[{device, inode}];
  std::shared_ptr<FlushGroup> group = slot.lock();
  if (!group) {
    group = std::make_shared<FlushGroup>(false);
    slot = group;
  }
  return group;
}

// The groups that processes share: shared memory that every one of them maps, a slot per file
// written. A slot goes to another file when its file has been used least lately of the slots
// that file may take: the writers of the file it leaves then flush on their own (their
// generation is gone), and the tickets of the new file continue its counts, which stay valid
// for any file. The layout's number is part of the table's name, so that two layouts never
// meet in one object.
constexpr char kTableMagic[32] = "append flush table, layout 2";
constexpr char kTableLayout[] = ".2";
constexpr size_t kTableSlots = 512;
constexpr size_t kSlotsTried = 8;

struct FlushTable {
  FlushTable();
  FlushGroup* Join(dev_t device, ino_t inode, uint64_t& generation);

  char magic[sizeof kTableMagic];
  pthread_mutex_t lock;  // robust; held while a slot is chosen
  FlushGroup slots[kTableSlots];
};

FlushTable::FlushTable() {
  std::memcpy(magic, kTableMagic, sizeof magic);
  InitLock(lock, true);
}

FlushGroup* FlushTable::Join(dev_t device, ino_t inode, uint64_t& generation) {
  if (TakeLock(lock, true) != 0) return nullptr;
  const size_t home = (device * 0x9E3779B97F4A7C15u ^ inode) % kTableSlots;
  FlushGroup* slot = nullptr;
  FlushGroup* leastUsed = nullptr;
  for (size_t i = 0; i < kSlotsTried && !slot; ++i) {
    FlushGroup& tried = slots[(home + i) % kTableSlots];
    if (tried.device.load() == device && tried.inode.load() == inode) slot = &tried;
    if (!leastUsed || tried.lastUsed.load() < leastUsed->lastUsed.load()) leastUsed = &tried;
  }
  if (!slot && TakeLock(leastUsed->lock, true) == 0) {
    // Generation first: a writer of the file it leaves never reads the new file's counts.
    leastUsed->generation.fetch_add(1);
    leastUsed->device.store(device);
    leastUsed->inode.store(inode);
    pthread_mutex_unlock(&leastUsed->lock);
    slot = leastUsed;
  }
  if (slot) {
    slot->lastUsed.store(MonotonicMs());
    generation = slot->generation.load();
  }
  pthread_mutex_unlock(&lock);
  return slot;
}

// Made in memory that is new (zeros) or that holds another thing than a table.
void PrepareFlushTable(void* memory) {
  if (std::memcmp(static_cast<FlushTable*>(memory)->magic, kTableMagic, sizeof kTableMagic) != 0)
    new (memory) FlushTable;
}

// The table named `name`, mapped once per process and kept for its life; nullptr when it
// cannot be used, which the web server's error log is told once.
FlushTable* SharedTable(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, FlushTable*> tables;
  std::lock_guard lock(mutex);
  const auto [entry, added] = tables.try_emplace(name, nullptr);
  if (added) {
    std::string problem;
    entry->second = std::launder(static_cast<FlushTable*>(MapSharedMemory(
        name + kTableLayout, sizeof(FlushTable), PrepareFlushTable, problem)));
    if (!entry->second)
      WriteErrorLine("flushes shared within this process only: " + problem);
  }
  return entry->second;
}

}  // namespace

AppendFile::AppendFile() = default;

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path, const std::string& flushTable) {
  Close();
  struct stat status {};
  const int fd = OpenSoleFile(path, O_WRONLY | O_APPEND, status);
  if (fd < 0) return false;
  if (FlushTable* table = flushTable.empty() ? nullptr : SharedTable(flushTable))
    if (FlushGroup* slot = table->Join(status.st_dev, status.st_ino, generation_))
      group_ = std::shared_ptr<FlushGroup>(std::shared_ptr<FlushGroup>(), slot);  // the table's
  if (!group_) group_ = ProcessGroup(status.st_dev, status.st_ino);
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
  return group_->appended.fetch_add(1) + 1;
}

bool AppendFile::AwaitDurable(uint64_t ticket) {
  FlushGroup& group = *group_;
  int64_t waitingSince = -1;
  for (;;) {
    // Read before looking, so that a flush ending after the look cuts the sleep short.
    const uint32_t seen = group.flushes.load();
    switch (group.StateOf(ticket, generation_)) {
      case FlushGroup::Ticket::OnDisk:
        return true;
      case FlushGroup::Ticket::Lost:
        errno = group.lastError.load() != 0 ? group.lastError.load() : EIO;
        return false;
      case FlushGroup::Ticket::Stale:
        return ::fdatasync(fd_) == 0;
      case FlushGroup::Ticket::Pending:
        break;
    }
    const int taken = TakeLock(group.lock, false);
    if (taken == 0) {
      group.FlushHeld(fd_, ticket, generation_);
    } else if (taken == EBUSY) {
      const int64_t now = MonotonicMs();
      if (waitingSince < 0) waitingSince = now;
      if (now - waitingSince >= kHolderBoundMs) return ::fdatasync(fd_) == 0;
      ++group.sleepers;
      SleepWhileUnchanged(group.flushes, seen);
      --group.sleepers;
    } else {
      return ::fdatasync(fd_) == 0;  // a lock left unusable: flush alone
    }
  }
}

void AppendFile::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // The registry is not touched here: a log closed while the process exits may outlive it.
  group_.reset();
  generation_ = 0;
}

}  // namespace sys
