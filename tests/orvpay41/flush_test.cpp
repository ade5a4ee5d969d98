// Lines and journal records on disk before the call that wrote them returns, with many threads
// writing at once. This test program is linked with `-Wl,--wrap=fdatasync`: every flush of the
// module's code passes through FdatasyncWrapper below, which keeps, per file, how many of its
// bytes a successful flush has covered (the file's size when the flush began).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

  // Runs `before` on the next flush's thread, before that flush begins; an errno from it
  // fails the flush without flushing.
  void BeforeNext(std::function<int()> before) {
    std::lock_guard lock(mutex_);
    beforeNext_ = std::move(before);
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, off_t> durable_;
  int count_ = 0;
  std::function<int()> beforeNext_;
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

class Durability : public ::testing::Test {
 protected:
  Durability() { fs::create_directories(directory.path() + "log"); }
  test::TempDirectory directory;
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
TEST_F(Durability, ConcurrentWritersDuringAFlushShareTheNextOne) {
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
    ASSERT_TRUE(file.Open(path));
    EXPECT_TRUE(file.Append("first\n"));
  });
  std::vector<std::thread> late;
  for (int i = 0; i < kLate; ++i)
    late.emplace_back([&, i] {
      sys::AppendFile file;
      ASSERT_TRUE(file.Open(path));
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
TEST_F(Durability, ConcurrentLinesWrittenDuringAFailedFlushAreNotReportedOnDisk) {
  const std::string path = directory.path() + "log/ORVsecurepay_shop_010103.log";
  std::latch flushing(1), lateWritten(1);
  Flushes::Instance().BeforeNext([&] {
    flushing.count_down();
    lateWritten.wait();
    return EIO;
  });
  sys::AppendFile file;
  ASSERT_TRUE(file.Open(path));
  std::thread first([&] { EXPECT_FALSE(file.Append("first\n")); });
  flushing.wait();
  const std::optional<uint64_t> late = file.Write("late\n");
  ASSERT_TRUE(late);
  lateWritten.count_down();
  first.join();
  EXPECT_FALSE(file.AwaitDurable(*late));
  EXPECT_TRUE(file.Append("after\n"));
}

}  // namespace
}  // namespace orv

extern "C" int __wrap_fdatasync(int fd) { return orv::Flushes::Instance().Flush(fd); }
