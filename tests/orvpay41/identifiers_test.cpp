#include "identifiers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "key_directory.h"

namespace orv {
namespace {

TEST(TimeStamp, EveryFormat) {
  const sys::LocalTime t{2003, 7, 30, 14, 25, 1, 7};
  EXPECT_EQ(FormatTimeStamp(StampFormat::Tid, t), "20030730142501007");
  EXPECT_EQ(FormatTimeStamp(StampFormat::LogLine, t), "2003:07:30-14:25:01:007");
  EXPECT_EQ(FormatTimeStamp(StampFormat::FileDate, t), "030730");
  EXPECT_EQ(FormatTimeStamp(StampFormat::JournalRecord, t), "20030730142501");
  EXPECT_TRUE(std::regex_match(GetTimeStamp(StampFormat::LogLine),
                               std::regex(R"(\d{4}:\d\d:\d\d-\d\d:\d\d:\d\d:\d{3})")));
}

TEST(MakeTid, LengthsAndCuts) {
  struct Case {
    std::string pgid, mid;
    int handle;
    int result;
    std::string pattern;  // of the tid member afterwards
  };
  const Case cases[] = {
      // 20 + 17 + 3: all four pieces whole.
      {"PGID012345", "shop000001", 1234, 1, R"(PGID012345shop000001\d{17}234)"},
      // 19 + 17 + 3 = 39: too short, the short text stays.
      {"PGID01234", "shop000001", 1234, 0, R"(PGID01234shop000001\d{17}234)"},
      // 30 characters of ids: the stamp is cut after its hour.
      {"PGID0123456789", "shop000001000000", 5, 1, R"(PGID0123456789shop000001000000\d{10})"},
      {"PGID012345", "shop000001", 7, 0, R"(PGID012345shop000001\d{17}7)"},
      {"PGID012345", "shop00001", 42, 0, R"(PGID012345shop00001\d{17}42)"},
      {"PGID012345", "shop000001", -123456, 1, R"(PGID012345shop000001\d{17}456)"},
      {"PGID012345", "shop000001", -12, 1, R"(PGID012345shop000001\d{17}-12)"},
  };
  for (const Case& c : cases) {
    std::string tid = "an earlier TID";
    EXPECT_EQ(MakeTid(c.pgid, c.mid, c.handle, tid), c.result) << c.pgid << c.mid << c.handle;
    EXPECT_TRUE(std::regex_match(tid, std::regex(c.pattern))) << tid;
    if (c.result == 1) {
      EXPECT_EQ(tid.size(), 40u);
    }
  }
}

// Web server workers number their handles each on their own. Processes paying through one
// module folder at once, with handles that end alike, never make the same TID.
TEST(MakeTid, ProcessesSharingAModuleFolderNeverRepeatOne) {
  const test::TempDirectory module;
  std::filesystem::create_directory(module.path() + "log");
  constexpr int kProcesses = 4, kEach = 100;
  int start[2], out[2];
  ASSERT_EQ(pipe(start), 0);
  ASSERT_EQ(pipe(out), 0);
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(start[1]);
      char go;
      if (read(start[0], &go, 1) != 0) _exit(2);  // every process starts when the pipe closes
      for (int i = 0; i < kEach; ++i) {
        std::string tid;
        if (MakeTid("PGID012345", "shop000001", (p + 1) * 1000 + 619, tid, module.path()) != 1)
          _exit(3);
        tid += '\n';  // one line a write: shorter than PIPE_BUF, so lines never interleave
        if (write(out[1], tid.data(), tid.size()) != static_cast<ssize_t>(tid.size())) _exit(4);
      }
      _exit(0);
    }
  }
  close(start[0]);
  close(start[1]);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  for (int p = 0; p < kProcesses; ++p) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::istringstream lines(text);
  std::set<std::string> distinct;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) distinct.insert(line);
  EXPECT_EQ(count, kProcesses * kEach);
  EXPECT_EQ(distinct.size(), static_cast<size_t>(count));
}

TEST(HostAddress, AnswersADottedAddress) {
  EXPECT_TRUE(std::regex_match(GetHostIpAddress(), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
}

}  // namespace
}  // namespace orv
