/*
 * Tests the per-transaction log and the day-log tools that read it back: the byte layout of a
 * line, file names, recovery lines, the START and END lines, escaping of control bytes, the debug
 * switch, and how open and write failures turn into result codes 9406 and 9407. The LogDirectory
 * fixture gives each test its own module directory with a log subdirectory. Its LogFile builds the
 * path the module is expected to write, "ORV<type>_<mid>_<day>.log", so tests can read the file
 * back after StartAction or TransactionLog::Open.
 */
#include "log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "day_log.h"
#include "identifiers.h"
#include "driver.h"
#include "net_cancel.h"
#include "run.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// A module directory of its own with a log directory in it.
class LogDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name carries the process ID and the test's name, so concurrent runs and separate tests
    // never share a directory; remove_all first clears anything left under the same name.
    root_ = fs::temp_directory_path() /
            ("orvlog-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "log");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The trailing slash lets a subdirectory be appended directly, as the recovery test does with
  // "missing/".
  std::string ModuleDirectory() const { return root_.string() + "/"; }
  // The day part is today's FileDate stamp, so the name matches only a file written on the same
  // day as the check.
  fs::path LogFile(const std::string& type, const std::string& mid) const {
    return root_ / "log" /
           ("ORV" + type + "_" + mid + "_" + GetTimeStamp(StampFormat::FileDate) + ".log");
  }
  static std::string Read(const fs::path& path) {
    // Binary mode keeps every CR byte, which the regexes below match as part of "\r\n".
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::unique_ptr<Transaction> NewTransaction(int handle, const std::string& type,
                                              const std::string& mid) const {
    auto t = std::make_unique<Transaction>(handle);
    t->fields.moduleDirectory = ModuleDirectory();
    SetActionType(*t, type);
    t->fields.SetNamedField("mid", mid);
    return t;
  }

  fs::path root_;
};

// Matches the bracketed stamp year:month:day-hour:minute:second:millisecond, as in
// 2003:07:30-14:25:01:007.
const char kStamp[] = R"(\[\d{4}:\d\d:\d\d-\d\d:\d\d:\d\d:\d{3}\])";

TEST(LogLine, FormatByteForByte) {
  const char stamp[] = "2003:07:30-14:25:01:007";
  // The level is padded to six characters and the handle to eight with leading zeros: 1234 gives
  // 00001234, and -5 gives -0000005, where the sign takes one of the eight.
  EXPECT_EQ(FormatLogLine(LogLevel::Info, stamp, 1234, "START securepay (V4.1B4108D030730)"),
            "INFO  [2003:07:30-14:25:01:007] <00001234> START securepay (V4.1B4108D030730)");
  EXPECT_EQ(FormatLogLine(LogLevel::Error, stamp, 7, "x"),
            "ERROR [2003:07:30-14:25:01:007] <00000007> x");
  EXPECT_EQ(FormatLogLine(LogLevel::Debug, stamp, -5, "x"),
            "DEBUG [2003:07:30-14:25:01:007] <-0000005> x");
  // A handle wider than eight digits, like 123456789, is written whole. DebugAlways is labelled
  // DEBUG, and an empty message still leaves the space after the handle.
  EXPECT_EQ(FormatLogLine(LogLevel::DebugAlways, stamp, 123456789, ""),
            "DEBUG [2003:07:30-14:25:01:007] <123456789> ");
}

// What the module formats, the tools read back; and what is not a line is not taken for one.
TEST(LogLine, ReadBackAsWritten) {
  const char stamp[] = "2003:07:30-14:25:01:007";
  for (const int handle : {1234, -5, 123456789, 0}) {
    const std::string text = FormatLogLine(LogLevel::Error, stamp, handle, "MAKE TID OK T");
    const std::optional<daylog::Line> line = daylog::ParseLine(text);
    ASSERT_TRUE(line) << text;
    EXPECT_EQ(line->level, "ERROR");
    EXPECT_EQ(line->stamp, stamp);
    EXPECT_EQ(line->handle, handle);
    EXPECT_EQ(line->message, "MAKE TID OK T");
  }
  // Each of these is rejected: empty text, a stamp without brackets, a non-digit in the handle, no
  // space after the handle, and a level field one space short.
  for (const char* text : {"", "\n\n", "INFO  2003 <00000001> x", "INFO  [s] <0000x001> x",
                           "INFO  [s] <00000001>x", "INFO [s] <00000001> x"})
    EXPECT_FALSE(daylog::ParseLine(text)) << text;
}

TEST(LogFileName, TypeMerchantAndDayReadBack) {
  const struct {
    const char* type;
    const char* mid;
  } names[] = {{"securepay", "shop000001"}, {"secure_pay", "shop_00001"},
               {"formauth_bill", "m"},      {"auth", "x_y"},
               {"AUTH_BILL", "shop000001"}, {"cancel", ""}};
  for (const auto& name : names) {
    // Types and merchant IDs containing underscores, and an empty merchant ID, must still split
    // back into the same three parts.
    const std::string file = daylog::FileName(name.type, name.mid, "030730");
    const std::optional<daylog::FileNameParts> parts = daylog::ParseFileName(file);
    ASSERT_TRUE(parts) << file;
    EXPECT_EQ(parts->type, name.type) << file;
    EXPECT_EQ(parts->mid, name.mid) << file;
    EXPECT_EQ(parts->date, "030730") << file;
  }
  // Not log files: other ORV files, a four-digit day, an empty type, a non-digit in the day, and a
  // name without the ORV prefix.
  for (const char* file :
       {"ORVpendingcancel.rec", "ORVflush.map", "ORVsecurepay_m_0307.log", "ORV_m_030730.log",
        "ORVsecurepay_m_03073x.log", "securepay_m_030730.log"})
    EXPECT_FALSE(daylog::ParseFileName(file)) << file;
}

// Recovery's lines land in the log of the payment's own type, merchant and day, whatever day
// recovery runs on, one TID and the network cancel's step of each outcome.
TEST_F(LogDirectory, RecoveryOutcomesInThePaymentsDayLog) {
  // Every step line carries handle 0. Only the connect failure is an ERROR line, and it reports
  // RTV:9403.
  const struct {
    int code;
    const char* step;
  } outcomes[] = {{kNetCancelled, "INFO  [^\\r]* <00000000> NET CANCEL OK\\(CANCELED\\)"},
                  {kNetCancelNoSuchTransaction,
                   "INFO  [^\\r]* <00000000> NET CANCEL OK\\(NO_SUCH_TRANSACTION\\)"},
                  {kNetCancelConnectFailed,
                   "ERROR [^\\r]* <00000000> NET CANCEL FAIL\\(RTV:9403\\)"}};
  // The file is named by the day passed in, 030730, not by the day the test runs.
  const fs::path file = root_ / "log" / "ORVsecure_pay_shop000001_030730.log";
  std::string expected;
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(LogRecovery(ModuleDirectory(), {"secure_pay", "shop000001", "030730", "TIDA",
                                                outcome.code, "holder process 42 is gone\n"}));
    // Each call appends a RECOVERY line and a step line. Because the expected text accumulates,
    // after the nth call the whole file must hold exactly n pairs. The newline in the reason shows
    // up escaped as \n.
    expected += std::string("INFO  ") + kStamp +
                R"( <00000000> RECOVERY TID TIDA \(holder process 42 is gone\\n\)\r\n)" +
                outcome.step + "\r\n";
    EXPECT_TRUE(std::regex_match(Read(file), std::regex(expected))) << Read(file);
  }
  // A merchant ID with a path in it is refused, and so is a module directory that has no log
  // directory.
  EXPECT_FALSE(LogRecovery(ModuleDirectory(), {"securepay", "../x", "030730", "T", 0, ""}));
  EXPECT_FALSE(
      LogRecovery(ModuleDirectory() + "missing/", {"securepay", "m", "030730", "T", 0, ""}));
}

TEST_F(LogDirectory, StartLineInTheFileOfTypeMerchantAndDay) {
  auto t = NewTransaction(1234, "securepay", "shop000001");
  OpenTransactionLog(*t);
  EXPECT_EQ(t->logFailed, 0);
  t->log.WriteEnd("securepay", "OK");
  const std::string text = Read(LogFile("securepay", "shop000001"));
  EXPECT_TRUE(std::regex_match(
      text, std::regex(std::string("INFO  ") + kStamp +
                       R"( <00001234> START securepay \(V4\.1B4108D030730\)\r\n)" + "INFO  " +
                       kStamp + " <00001234> END securepay OK \n\n\n\r\n")))
      << text;
}

// A log line is always one line, whatever the message holds; only the END line keeps its
// three LFs.
TEST_F(LogDirectory, ControlBytesAreWrittenAsEscapes) {
  // CR, LF and tab become \r, \n and \t, and the other control bytes and DEL become \x with
  // uppercase hex. A backslash and UTF-8 bytes pass through unchanged.
  EXPECT_EQ(Escaped("a\r\nb\tc\x01\x1f\x7f\\d 한글"), "a\\r\\nb\\tc\\x01\\x1F\\x7F\\d 한글");
  EXPECT_EQ(Escaped(std::string("\0", 1)), "\\x00");
  TransactionLog log;
  ASSERT_EQ(log.Open(LogFile("t", "m").string(), 1), 1);
  // The embedded forged line must stay on the same physical line as GOODNAME, so a reader never
  // takes it for a line of its own.
  log.Write(LogLevel::Info, "GOODNAME:x\r\nINFO  [2003:07:30-14:25:01:007] <00000001> FORGED");
  // WriteEnd escapes both the type and the result; the three LFs come after the escaped text.
  log.WriteEnd("t\n", "[9276]\r\n");
  const std::string text = Read(LogFile("t", "m"));
  EXPECT_TRUE(std::regex_match(
      text, std::regex(std::string("INFO  ") + kStamp +
                       R"( <00000001> GOODNAME:x\\r\\nINFO  \[2003:07:30-14:25:01:007\] <00000001> FORGED\r\n)" +
                       "INFO  " + kStamp + R"( <00000001> END t\\n \[9276\]\\r\\n )" + "\n\n\n\r\n")))
      << text;
}

TEST_F(LogDirectory, DebugLinesOnlyWithTheSwitch) {
  TransactionLog log;
  ASSERT_EQ(log.Open(LogFile("t", "m").string(), 1), 1);
  // Write reports 1 even when a Debug line is dropped because the switch is off. DebugAlways and
  // Error lines are written either way.
  EXPECT_EQ(log.Write(LogLevel::Debug, "hidden"), 1);
  log.Write(LogLevel::DebugAlways, "always");
  log.Write(LogLevel::Error, "error");
  log.SetDebugSwitch(1);
  log.Write(LogLevel::Debug, "shown");
  log.Close();
  // After Close, Write reports 0 and writes nothing.
  EXPECT_EQ(log.Write(LogLevel::Info, "after close"), 0);
  const std::string text = Read(LogFile("t", "m"));
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  // Since "hidden" is absent, this DEBUG line can only come from the DebugAlways write.
  EXPECT_NE(text.find("DEBUG ["), std::string::npos);
  EXPECT_NE(text.find("> always\r\n"), std::string::npos);
  EXPECT_NE(text.find("ERROR ["), std::string::npos);
  EXPECT_NE(text.find("> shown\r\n"), std::string::npos);
  EXPECT_EQ(text.find("after close"), std::string::npos);
}

TEST_F(LogDirectory, OpenFailuresAre9406WithTheLabel) {
  struct Case {
    std::string type, mid;
    bool removeLogDirectory;
    std::string message;
  };
  // Bad names include empty, a parent directory, separators, an embedded NUL and control bytes.
  // The label inside the message depends on the type: securepay and cancel each have their own,
  // and a rejected type gets the generic one.
  const Case cases[] = {
      {"", "shop", false, "[9406][실패|로그 초기화 오류]"},
      {"securepay", "shop", true, "[9406][지불실패|로그 초기화 오류]"},
      {"cancel", "../escape", false, "[9406][취소실패|로그 초기화 오류]"},
      {"cancel", "a/b", false, "[9406][취소실패|로그 초기화 오류]"},
      {"cancel", "a\\b", false, "[9406][취소실패|로그 초기화 오류]"},
      {"..", "shop", false, "[9406][실패|로그 초기화 오류]"},
      {std::string("secure\0pay", 10), "shop", false, "[9406][실패|로그 초기화 오류]"},
      // A control byte would put a line break, or worse, into the file's name.
      {"cancel\r\nINFO [FORGED-TYPE]", "shop", false, "[9406][실패|로그 초기화 오류]"},
      {"cancel", "shop\n", false, "[9406][취소실패|로그 초기화 오류]"},
      {"cancel", "shop\x1b", false, "[9406][취소실패|로그 초기화 오류]"},
  };
  for (const Case& c : cases) {
    // Only the case flagged for it deletes the log directory; it is recreated after every case so
    // the next case starts with one.
    if (c.removeLogDirectory) fs::remove_all(root_ / "log");
    auto t = NewTransaction(1, c.type, c.mid);
    StartAction(*t);
    EXPECT_EQ(t->logFailed, 1) << c.type << "/" << c.mid;
    EXPECT_EQ(t->fields.resultcode, "01");
    EXPECT_EQ(t->fields.resultmsg, c.message);
    fs::create_directories(root_ / "log");
  }
  // Nothing was written anywhere: not in the log directory, not beside it.
  EXPECT_TRUE(fs::is_empty(root_ / "log"));
  EXPECT_FALSE(fs::exists(root_ / "escape"));
}

// The missing merchant ID is the field check's to report, in a log without it in its name.
TEST_F(LogDirectory, AnEmptyMidReachesTheFieldCheck) {
  // Without admin the field check reports 9201 first; once admin is set, the missing merchant ID
  // is reported as 9202. Both runs share the log named with an empty merchant ID.
  for (const auto& [admin, message] :
       {std::pair{"", "[9201][취소실패|키패스워드 항목 누락]"},
        std::pair{"phrase", "[9202][취소실패|상점ID(MID) 항목 누락]"}}) {
    auto t = NewTransaction(1, "cancel", "");
    t->fields.SetNamedField("admin", admin);
    StartAction(*t);
    EXPECT_EQ(t->logFailed, 0);
    EXPECT_EQ(t->fields.resultmsg, message);
  }
  const std::string log = Read(LogFile("cancel", ""));
  EXPECT_NE(log.find("CHECK FIELD FAIL (9201)"), std::string::npos);
  EXPECT_NE(log.find("CHECK FIELD FAIL (9202)"), std::string::npos);
}

TEST_F(LogDirectory, StartLineThatCannotBeWrittenIs9407) {
  // A file already at the process's size limit opens but takes no byte more.
  const fs::path path = LogFile("securepay", "shop");
  // The file starts with four bytes, and the soft limit is set to exactly that size, so the START
  // line cannot be written.
  std::ofstream(path) << "full";
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ keeps the process alive, because going past RLIMIT_FSIZE would otherwise kill
  // it; the write fails with an error instead.
  const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = fs::file_size(path);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto t = NewTransaction(1, "securepay", "shop");
  StartAction(*t);
  // The limit and the handler are restored straight after the run, before any expectation, so
  // later tests can write normally.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);
  EXPECT_EQ(t->logFailed, 1);
  EXPECT_EQ(t->fields.resultmsg, "[9407][지불실패|로그 초기화 오류]");
}

TEST_F(LogDirectory, NewFilesAreReadableByOwnerAndGroupOnly) {
  // With umask 022, a mode of 0640 means the module itself leaves out group write and every
  // permission for others.
  const mode_t savedMask = umask(022);
  auto t = NewTransaction(1, "securepay", "shop");
  StartAction(*t);
  umask(savedMask);
  EXPECT_EQ(t->logFailed, 0);
  struct stat status {};
  ASSERT_EQ(stat(LogFile("securepay", "shop").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// Whatever is planted in the log file's place, the open fails and nothing is written through
// it; a FIFO without a reader must not hold the open either.
TEST_F(LogDirectory, AnythingButAFileInItsPlaceIs9406) {
  const fs::path target = root_ / "elsewhere";
  const fs::path path = LogFile("securepay", "shop");
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool targetExists;  // it must then still read "keep"; otherwise it must not appear
  };
  const Case cases[] = {
      {"link to a file",
       [&] {
         std::ofstream(target) << "keep";
         fs::create_symlink(target, path);
       },
       true},
      {"link to nothing", [&] { fs::create_symlink(target, path); }, false},
      {"hard link to a file",
       [&] {
         std::ofstream(target) << "keep";
         fs::create_hard_link(target, path);
       },
       true},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, false},
      {"directory", [&] { fs::create_directory(path); }, false},
  };
  for (const Case& c : cases) {
    c.plant();
    auto t = NewTransaction(1, "securepay", "shop");
    StartAction(*t);
    EXPECT_EQ(t->logFailed, 1) << c.what;
    EXPECT_EQ(t->fields.resultmsg, "[9406][지불실패|로그 초기화 오류]") << c.what;
    if (c.targetExists) {
      EXPECT_EQ(Read(target), "keep") << c.what;
    } else {
      EXPECT_FALSE(fs::exists(target)) << c.what;
    }
    // remove_all also clears the planted directory, so every case starts with neither path
    // present.
    fs::remove_all(path);
    fs::remove(target);
  }
}

TEST_F(LogDirectory, ConcurrentWritersLoseAndTearNoLine) {
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  const std::string path = LogFile("securepay", "shop").string();
  std::vector<std::thread> threads;
  for (int h = 1; h <= kThreads; ++h) {
    // Each thread opens its own TransactionLog on the same file, with handles 1 through 8.
    threads.emplace_back([&, h] {
      TransactionLog log;
      ASSERT_EQ(log.Open(path, h), 1);
      for (int i = 0; i < kLines; ++i)
        log.Write(LogLevel::Info, "line " + std::to_string(i) + std::string(100, 'x'));
    });
  }
  for (auto& t : threads) t.join();

  std::istringstream in(Read(path));
  // getline strips the LF, so each line ends in CR. The pattern captures the single-digit handle
  // and the line number.
  const std::regex line(std::string("INFO  ") + kStamp + R"( <0000000(\d)> line (\d+)x{100}\r)");
  std::vector<int> next(kThreads + 1, 0);
  std::string text;
  int count = 0;
  while (std::getline(in, text)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    const int handle = std::stoi(m[1]);
    // A torn or interleaved line fails the regex; a line out of order breaks this writer's count.
    EXPECT_EQ(std::stoi(m[2]), next[handle]++);  // each writer's lines in its order
    ++count;
  }
  // The total proves that no line was lost.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace orv
