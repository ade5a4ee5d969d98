// Lines and journal records on disk before the call that wrote them returns, with many threads
// and processes writing at once. This test program is linked with `-Wl,--wrap=fdatasync`: every
// flush of the module's code passes through FdatasyncWrapper below, which keeps, per file, how
// many of its bytes a successful flush has covered (the file's size when the flush began).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "journal.h"
#include "log.h"
#include "payment_world.h"
#include "sys/append_file.h"

extern "C" int __real_fdatasync(int fd);

namespace orv {
namespace {

namespace fs = std::filesystem;

// What the flushes of this process have made durable, by file.
class Flushes {
 public:
  static Flushes& Instance() {
    static Flushes flushes;
    return flushes;
  }

  // The flushes of one file by this process and the processes it forks, kept in memory they
  // share.
  struct Across {
    dev_t device;
    ino_t inode;
    std::atomic<int> flushes;
    std::atomic<off_t> durable;  // bytes a successful flush covered
  };

  int Flush(int fd) {
    std::function<int()> before;
    {
      std::lock_guard lock(mutex_);
      before = std::exchange(beforeNext_, nullptr);
    }
    if (const int error = before ? before() : 0; error != 0) {
      errno = error;
      return -1;
    }
    struct stat status {};
    const bool known = ::fstat(fd, &status) == 0;
    const int result = __real_fdatasync(fd);
    if (Across* across = across_.load();
        known && across && across->device == status.st_dev && across->inode == status.st_ino) {
      ++across->flushes;
      off_t seen = across->durable.load();
      while (result == 0 && seen < status.st_size &&
             !across->durable.compare_exchange_weak(seen, status.st_size)) {
      }
    }
    std::lock_guard lock(mutex_);
    ++count_;
    if (known && result == 0) {
      off_t& durable = durable_[{status.st_dev, status.st_ino}];
      durable = std::max(durable, status.st_size);
    }
    return result;
  }

  // Bytes of `path` known on disk.
  off_t Durable(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    std::lock_guard lock(mutex_);
    return durable_[{status.st_dev, status.st_ino}];
  }

  int Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

  // Forgets the files flushed so far: a file deleted since may leave its inode to a new one.
  void Forget() {
    std::lock_guard lock(mutex_);
    durable_.clear();
  }

  // Runs `before` on the next flush's thread, before that flush begins; an errno from it
  // fails the flush without flushing.
  void BeforeNext(std::function<int()> before) {
    std::lock_guard lock(mutex_);
    beforeNext_ = std::move(before);
  }

  void CountAcross(Across* across) { across_ = across; }

 private:
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, off_t> durable_;
  int count_ = 0;
  std::function<int()> beforeNext_;
  std::atomic<Across*> across_{nullptr};
};

// The offset just past each line of `text` that `pattern` matches, by its captured key.
std::map<std::string, size_t> LineEnds(const std::string& text, const std::regex& pattern) {
  std::map<std::string, size_t> ends;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::smatch match;
    const std::string line = text.substr(at, end - at);
    if (std::regex_search(line, match, pattern)) ends[match[1]] = end + 1;
  }
  return ends;
}

// One T in memory that this process shares with the processes it forks.
template <typename T>
class Shared {
 public:
  Shared() {
    void* at =
        ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    at_ = new (at) T();
  }
  ~Shared() { ::munmap(at_, sizeof(T)); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  T* operator->() const { return at_; }
  T& operator*() const { return *at_; }

 private:
  T* at_;
};

// Runs `body` in a child process, which exits with 0 when it returned true.
pid_t Fork(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  return pid;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Waits until `ready`, which another process makes true; false after a generous bound.
bool WaitFor(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

class Durability : public ::testing::Test {
 protected:
  Durability() {
    fs::create_directories(directory.path() + "log");
    Flushes::Instance().Forget();
  }
  static std::string FlushTable() { return kFlushTable; }
  test::TempDirectory directory;
};

// The same with the writers sharing their flushes through the flush table, or only within this
// process.
class SharedDurability : public Durability, public ::testing::WithParamInterface<bool> {
 protected:
  std::string Table() const { return GetParam() ? FlushTable() : ""; }
};

// Every log line and journal record, written by 8 threads at once, lies within what a flush
// had covered when its call returned; the flushes were fewer than the lines when they overlapped.
TEST_F(Durability, ConcurrentLinesAndRecordsAreOnDiskWhenTheirCallReturns) {
  constexpr int kThreads = 8;
  constexpr int kLines = 150;
  const std::string logPath = directory.path() + "log/ORVsecurepay_shop_010101.log";
  const std::string journalPath = JournalPath(directory.path());
  std::mutex mutex;
  std::map<std::string, off_t> logDurable, journalDurable;  // by line key, when its call returned
  const int flushesBefore = Flushes::Instance().Count();
  std::vector<std::thread> threads;
  for (int h = 1; h <= kThreads; ++h)
    threads.emplace_back([&, h] {
      TransactionLog log;
      ASSERT_EQ(log.Open(logPath, h), 1);
      for (int i = 0; i < kLines; ++i) {
        const std::string key = std::to_string(h) + "-" + std::to_string(i);
        EXPECT_EQ(log.Write(LogLevel::Info, "line " + key), 1);
        const off_t logNow = Flushes::Instance().Durable(logPath);
        EXPECT_TRUE(JournalEnded(directory.path(), "T-" + key));
        const off_t journalNow = Flushes::Instance().Durable(journalPath);
        std::lock_guard lock(mutex);
        logDurable[key] = logNow;
        journalDurable[key] = journalNow;
      }
    });
  for (std::thread& thread : threads) thread.join();

  const auto logEnds = LineEnds(test::ReadFile(logPath), std::regex("> line (\\d+-\\d+)\r$"));
  const auto journalEnds =
      LineEnds(test::ReadFile(journalPath), std::regex("^ENDED\t\\d+\tT-(\\d+-\\d+)\t#"));
  ASSERT_EQ(logEnds.size(), size_t{kThreads * kLines});
  ASSERT_EQ(journalEnds.size(), size_t{kThreads * kLines});
  for (const auto& [key, end] : logEnds) EXPECT_LE(end, size_t(logDurable[key])) << key;
  for (const auto& [key, end] : journalEnds) EXPECT_LE(end, size_t(journalDurable[key])) << key;
  const int flushes = Flushes::Instance().Count() - flushesBefore;
  RecordProperty("flushes", flushes);
  RecordProperty("lines", 2 * kThreads * kLines);
  EXPECT_LE(flushes, 2 * kThreads * kLines);
}

// Lines written while a flush runs are not covered by it: they wait for it, then share one
// flush that begins after them. One line, then 7 threads' lines during its flush: 2 flushes.
TEST_P(SharedDurability, ConcurrentWritersDuringAFlushShareTheNextOne) {
  constexpr int kLate = 7;
  const std::string path = directory.path() + "log/ORVsecurepay_shop_010102.log";
  std::latch flushing(1), lateWritten(kLate);
  Flushes::Instance().BeforeNext([&] {
    flushing.count_down();
    lateWritten.wait();
    return 0;
  });
  const int flushesBefore = Flushes::Instance().Count();
  std::thread first([&] {
    sys::AppendFile file;
    ASSERT_TRUE(file.Open(path, Table()));
    EXPECT_TRUE(file.Append("first\n"));
  });
  std::vector<std::thread> late;
  for (int i = 0; i < kLate; ++i)
    late.emplace_back([&, i] {
      sys::AppendFile file;
      ASSERT_TRUE(file.Open(path, Table()));
      flushing.wait();
      const std::optional<uint64_t> ticket = file.Write("late " + std::to_string(i) + "\n");
      ASSERT_TRUE(ticket);
      lateWritten.count_down();
      EXPECT_TRUE(file.AwaitDurable(*ticket));
      EXPECT_GE(Flushes::Instance().Durable(path), off_t(fs::file_size(path)));
    });
  first.join();
  for (std::thread& thread : late) thread.join();
  EXPECT_EQ(Flushes::Instance().Count() - flushesBefore, 2);
}

// A failed flush may have lost what was written while it ran, and the kernel tells only one
// flush of a descriptor: those lines are not reported on disk by a later flush that succeeds.
TEST_P(SharedDurability, ConcurrentLinesWrittenDuringAFailedFlushAreNotReportedOnDisk) {
  const std::string path = directory.path() + "log/ORVsecurepay_shop_010103.log";
  std::latch flushing(1), lateWritten(1);
  Flushes::Instance().BeforeNext([&] {
    flushing.count_down();
    lateWritten.wait();
    return EIO;
  });
  sys::AppendFile file;
  ASSERT_TRUE(file.Open(path, Table()));
  std::thread first([&] { EXPECT_FALSE(file.Append("first\n")); });
  flushing.wait();
  const std::optional<uint64_t> late = file.Write("late\n");
  ASSERT_TRUE(late);
  lateWritten.count_down();
  first.join();
  EXPECT_FALSE(file.AwaitDurable(*late));
  EXPECT_TRUE(file.Append("after\n"));
}

INSTANTIATE_TEST_SUITE_P(Flushes, SharedDurability, ::testing::Bool(), [](const auto& info) {
  return info.param ? "AcrossProcesses" : "InProcess";
});

// Processes that write while another process flushes wait for it, then share one flush that
// begins after their lines: one line, then 3 processes' lines during its flush: 2 flushes.
TEST_F(Durability, ProcessesWritingDuringAFlushShareTheNextOne) {
  constexpr int kLate = 3;
  const std::string path = directory.path() + "log/ORVsecurepay_shop_010104.log";
  struct State {
    Flushes::Across across{};
    std::atomic<bool> flushing{false};
    std::atomic<int> lateWritten{0};
  };
  Shared<State> state;
  {
    sys::AppendFile made;
    ASSERT_TRUE(made.Open(path, FlushTable()));
  }
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  state->across.device = status.st_dev;
  state->across.inode = status.st_ino;
  Flushes::Instance().CountAcross(&state->across);

  const pid_t first = Fork([&] {
    Flushes::Instance().BeforeNext([&] {
      state->flushing = true;
      return WaitFor([&] { return state->lateWritten == kLate; }) ? 0 : EIO;
    });
    sys::AppendFile file;
    return file.Open(path, FlushTable()) && file.Append("first\n");
  });
  std::vector<pid_t> late;
  for (int i = 0; i < kLate; ++i)
    late.push_back(Fork([&, i] {
      sys::AppendFile file;
      if (!file.Open(path, FlushTable()) || !WaitFor([&] { return state->flushing.load(); }))
        return false;
      const std::optional<uint64_t> ticket = file.Write("late " + std::to_string(i) + "\n");
      ++state->lateWritten;
      return ticket && file.AwaitDurable(*ticket) &&
             state->across.durable >= off_t(fs::file_size(path));
    }));
  EXPECT_EQ(ExitStatus(first), 0);
  for (const pid_t pid : late) EXPECT_EQ(ExitStatus(pid), 0);
  Flushes::Instance().CountAcross(nullptr);
  EXPECT_EQ(state->across.flushes, 2);
  EXPECT_EQ(off_t(fs::file_size(path)), state->across.durable.load());
}

// A writer killed while it flushes leaves the flush to the next writer of any process, which
// does not wait for it for ever: the line written meanwhile is flushed and its call returns.
TEST_F(Durability, AWriterKilledDuringItsFlushLeavesTheFlushToTheNext) {
  const std::string path = directory.path() + "log/ORVsecurepay_shop_010105.log";
  Shared<std::atomic<bool>> flushing;
  const pid_t holder = Fork([&] {
    Flushes::Instance().BeforeNext([&] {
      *flushing = true;
      for (;;) ::pause();
      return 0;
    });
    sys::AppendFile file;
    return file.Open(path, FlushTable()) && file.Append("first\n");
  });
  ASSERT_TRUE(WaitFor([&] { return flushing->load(); }));
  sys::AppendFile file;
  ASSERT_TRUE(file.Open(path, FlushTable()));
  std::thread next([&] { EXPECT_TRUE(file.Append("next\n")); });
  ::kill(holder, SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(ExitStatus(holder)));
  next.join();
  EXPECT_EQ(Flushes::Instance().Durable(path), off_t(fs::file_size(path)));
}

// A writer stopped (SIGSTOP, a debugger, a frozen cgroup) while it flushes is not dead and keeps
// its lock: the next writer waits for it a bounded time only, then flushes its own line.
TEST_F(Durability, AWriterStoppedDuringItsFlushHoldsTheNextOnlyABoundedTime) {
  const std::string path = directory.path() + "log/ORVsecurepay_shop_010107.log";
  Shared<std::atomic<bool>> flushing;
  const pid_t holder = Fork([&] {
    Flushes::Instance().BeforeNext([&] {
      *flushing = true;
      for (;;) ::pause();
      return 0;
    });
    sys::AppendFile file;
    return file.Open(path, FlushTable()) && file.Append("first\n");
  });
  ASSERT_TRUE(WaitFor([&] { return flushing->load(); }));
  ASSERT_EQ(::kill(holder, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status));
  sys::AppendFile file;
  ASSERT_TRUE(file.Open(path, FlushTable()));
  EXPECT_TRUE(file.Append("next\n"));
  EXPECT_EQ(Flushes::Instance().Durable(path), off_t(fs::file_size(path)));
  ::kill(holder, SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(ExitStatus(holder)));
}

// A writer whose table slot passed to another file while its line waited takes none of that
// file's flushes for its own: its line is flushed through its own file.
TEST_F(Durability, AWriterWhoseSlotPassedToAnotherFileFlushesItsOwn) {
  const std::string path = directory.path() + "log/ORVsecurepay_shop_010106.log";
  sys::AppendFile file;
  ASSERT_TRUE(file.Open(path, FlushTable()));
  ASSERT_TRUE(file.Append("first\n"));
  const std::optional<uint64_t> waiting = file.Write("waiting\n");
  ASSERT_TRUE(waiting);
  // Four times as many files as the table has slots, each flushed after this one: its slot,
  // used least lately, passes to one of them, whose flushes then count beyond its ticket.
  for (int i = 0; i < 2048; ++i) {
    sys::AppendFile other;
    ASSERT_TRUE(other.Open(directory.path() + "log/other" + std::to_string(i), FlushTable()));
    ASSERT_TRUE(other.Append("line\n"));
  }
  EXPECT_TRUE(file.AwaitDurable(*waiting));
  EXPECT_EQ(Flushes::Instance().Durable(path), off_t(fs::file_size(path)));
}

}  // namespace
}  // namespace orv

extern "C" int __wrap_fdatasync(int fd) { return orv::Flushes::Instance().Flush(fd); }
