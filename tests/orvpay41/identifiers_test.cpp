// Stamps, TIDs and the tables behind them. This test program is linked with
// `-Wl,--wrap=clock_gettime`: the module's readings of the calendar clock pass through the
// wrapper at the end, which sets them back, or holds them still, as a test asks, in this process
// and in those it forks. Clocks are only ever set back: a stamp of the future would stay in the
// shared tables for every later test.
#include "identifiers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "acknowledgement.h"
#include "driver.h"
#include "key_directory.h"
#include "payment_world.h"
#include "transaction_table.h"

extern "C" int __real_clock_gettime(clockid_t clock, timespec* time);

namespace orv {
namespace {

namespace fs = std::filesystem;

// What the wrapper does to the calendar clock, in memory shared with forked processes.
struct ClockShim {
  std::atomic<int64_t> setBackMs{0};
  std::atomic<int64_t> heldAtNs{0};  // 0: the clock runs

  static ClockShim& Instance() {
    static ClockShim* const shim = new (::mmap(nullptr, sizeof(ClockShim), PROT_READ | PROT_WRITE,
                                              MAP_SHARED | MAP_ANONYMOUS, -1, 0)) ClockShim;
    return *shim;
  }
};

// Sets the clock back by `ms` for its life.
struct SetBack {
  explicit SetBack(int64_t ms) : ms(ms) { ClockShim::Instance().setBackMs += ms; }
  ~SetBack() { ClockShim::Instance().setBackMs -= ms; }
  const int64_t ms;
};

// Holds the clock still, `ms` behind the time it is made, for its life.
struct HoldClock {
  explicit HoldClock(int64_t ms) {
    timespec now{};
    __real_clock_gettime(CLOCK_REALTIME, &now);
    ClockShim::Instance().heldAtNs = (now.tv_sec - ms / 1000) * 1'000'000'000LL + now.tv_nsec;
  }
  ~HoldClock() { ClockShim::Instance().heldAtNs = 0; }
};

constexpr char kPgid[] = "PGID012345";
constexpr char kMid[] = "shop000001";

// The stamp of a whole TID.
std::string StampOf(const std::string& tid) { return tid.substr(20, 17); }

TEST(TimeStamp, EveryFormat) {
  const sys::LocalTime t{2003, 7, 30, 14, 25, 1, 7};
  EXPECT_EQ(FormatTimeStamp(StampFormat::Tid, t), "20030730142501007");
  EXPECT_EQ(FormatTimeStamp(StampFormat::LogLine, t), "2003:07:30-14:25:01:007");
  EXPECT_EQ(FormatTimeStamp(StampFormat::FileDate, t), "030730");
  EXPECT_EQ(FormatTimeStamp(StampFormat::JournalRecord, t), "20030730142501");
  EXPECT_TRUE(std::regex_match(GetTimeStamp(StampFormat::LogLine),
                               std::regex(R"(\d{4}:\d\d:\d\d-\d\d:\d\d:\d\d:\d{3})")));
}

// Only whole TIDs: IDs that would make one short or cut its stamp off are refused before a
// stamp is taken, and the reason names the lengths.
TEST(MakeTid, LengthsAndRefusals) {
  struct Case {
    std::string pgid, mid;
    int handle;
    std::string pattern;  // of a TID made, or "" when refused
    std::string problem;  // when refused
  };
  const Case cases[] = {
      {kPgid, kMid, 1234, R"(PGID012345shop000001\d{17}234)", ""},
      {kPgid, kMid, -123456, R"(PGID012345shop000001\d{17}456)", ""},
      {kPgid, kMid, -12, R"(PGID012345shop000001\d{17}-12)", ""},
      {"PGID01234", kMid, 1234, "", "pgid 9 + mid 10 characters, not 20"},
      {"PGID0123456789", "shop000001000000", 5000, "", "pgid 14 + mid 16 characters, not 20"},
      {"SHOPPG0001-LONG-ID!", "shopmall01", 5000, "", "pgid 19 + mid 10 characters, not 20"},
      {kPgid, kMid, 7, "", "handle 7 has fewer than three digits"},
      {kPgid, kMid, 42, "", "handle 42 has fewer than three digits"},
  };
  for (const Case& c : cases) {
    std::string tid = "an earlier TID", problem;
    const int result = MakeTid(c.pgid, c.mid, c.handle, tid, problem);
    if (c.pattern.empty()) {
      EXPECT_EQ(result, 0) << c.problem;
      EXPECT_EQ(tid, "an earlier TID");
      EXPECT_EQ(problem, c.problem);
    } else {
      EXPECT_EQ(result, 1) << c.pattern;
      EXPECT_TRUE(std::regex_match(tid, std::regex(c.pattern))) << tid;
    }
  }
}

// A clock set back (NTP, by hand) never gives a stamp again: the stamps go on a millisecond past
// the last, each later than the one before, without waiting for the clock.
TEST(MakeTid, AClockSetBackCarriesTheStampForward) {
  const test::TempDirectory module;
  fs::create_directory(module.path() + "log");
  for (const std::string& directory : {module.path(), std::string()}) {
    std::string tid, problem;
    ASSERT_EQ(MakeTid(kPgid, kMid, 1777, tid, problem, directory), 1) << problem;
    std::string last = StampOf(tid);
    const SetBack back(4000);
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(MakeTid(kPgid, kMid, 2777 + 1000 * i, tid, problem, directory), 1) << problem;
      EXPECT_GT(StampOf(tid), last) << directory;
      last = StampOf(tid);
    }
  }
}

// Runs `body` in a forked process; its exit status is body's result (0 when it holds).
pid_t Fork(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  return child;
}

// The exit code of the process; -1 when a signal ended it.
int ExitCode(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool EndedWell(pid_t pid) { return ExitCode(pid) == 0; }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string RandomBytes(size_t size) {
  std::mt19937 generator(1234);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A table is a mark of 16 bytes and 1000 stamps of 8.
constexpr size_t kTableBytes = 16 + 1000 * 8;

// Processes paying through one module folder, with handles that end alike, while the clock is
// set back 4 s before every round and the table is emptied, deleted, replaced, filled with
// garbage or cut short between rounds: no TID twice, no process killed, none refused.
TEST(MakeTid, ProcessesNeverRepeatOneWhateverHappensToTheTable) {
  const test::TempDirectory module;
  fs::create_directory(module.path() + "log");
  const std::string table = module.path() + "log/ORVtid.map";
  const std::vector<std::pair<const char*, std::function<void()>>> rounds = {
      {"the clock set back alone", [] {}},
      {"emptied", [&] { fs::resize_file(table, 0); }},
      {"deleted", [&] { fs::remove(table); }},
      {"replaced", [&] {
         WriteFile(table + ".new", std::string(kTableBytes, '\0'));
         fs::rename(table + ".new", table);
       }},
      {"garbage of its size", [&] {
         WriteFile(table + ".new", RandomBytes(kTableBytes));
         fs::rename(table + ".new", table);
       }},
      {"cut short", [&] { fs::resize_file(table, 100); }},
  };
  constexpr int kProcesses = 4, kEach = 25;
  std::vector<std::array<int, 2>> go(rounds.size());
  for (auto& pipe : go) ASSERT_EQ(::pipe(pipe.data()), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p)
    children.push_back(Fork([&, p] {
      ::close(out[0]);
      for (const auto& pipe : go) ::close(pipe[1]);
      for (size_t r = 0; r < rounds.size(); ++r) {
        char byte;
        if (::read(go[r][0], &byte, 1) != 0) return 2;  // the round starts when the pipe closes
        std::string lines;
        for (int i = 0; i < kEach; ++i) {
          std::string tid, problem;
          if (MakeTid(kPgid, kMid, (p + 1) * 1000 + 619, tid, problem, module.path()) != 1)
            return 3;
          lines += tid + "\n";
        }
        lines += "done\n";
        if (!sys::WriteAll(out[1], lines)) return 4;
      }
      return 0;
    }));
  ::close(out[1]);
  std::string text;
  std::vector<std::unique_ptr<SetBack>> steps;
  for (size_t r = 0; r < rounds.size(); ++r) {
    rounds[r].second();
    steps.push_back(std::make_unique<SetBack>(4000));
    ::close(go[r][0]);
    ::close(go[r][1]);
    // Wait for every process's round before the next fault.
    char buffer[4096];
    while (Count(text, "done\n") < (r + 1) * kProcesses) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  for (const pid_t child : children) EXPECT_TRUE(EndedWell(child));
  std::istringstream lines(text);
  std::set<std::string> distinct;
  int count = 0;
  for (std::string line; std::getline(lines, line);)
    if (line != "done") {
      ++count;
      distinct.insert(line);
    }
  ::close(out[0]);
  EXPECT_EQ(count, static_cast<int>(rounds.size()) * kProcesses * kEach);
  EXPECT_EQ(distinct.size(), static_cast<size_t>(count));
}

// What cannot be mended without an operator fails the call with the reason, never a TID made
// without the table: a link in the table's place, a directory, a lock held by a stopped process.
TEST(MakeTid, ATableThatCannotBeUsedFailsTheCall) {
  struct Case {
    const char* what;
    std::function<void(const std::string& table)> fault;
    std::string problem;
  };
  sys::Descriptor held;
  const Case cases[] = {
      {"symbolic link",
       [](const std::string& table) { fs::create_symlink(table + ".elsewhere", table); },
       " cannot be opened: it is a symbolic link"},
      {"directory", [](const std::string& table) { fs::create_directory(table); },
       " cannot be opened: it is not a regular file"},
      {"second link",
       [](const std::string& table) {
         WriteFile(table, std::string(kTableBytes, '\0'));
         fs::create_hard_link(table, table + ".copy");
       },
       " cannot be opened: Too many links"},
      {"held by a stopped process",
       [&](const std::string& table) {
         // Another open of the file conflicts with the module's as another process's would.
         held.Reset(::open(table.c_str(), O_RDWR | O_CREAT, 0640));
         struct flock whole {};
         whole.l_type = F_WRLCK;
         ASSERT_EQ(::fcntl(held.Get(), F_OFD_SETLK, &whole), 0);
       },
       " stays locked by another process (one stopped while it held it)"},
  };
  for (const Case& c : cases) {
    const test::TempDirectory module;
    fs::create_directory(module.path() + "log");
    const std::string table = module.path() + "log/ORVtid.map";
    c.fault(table);
    std::string tid = "an earlier TID", problem;
    EXPECT_EQ(MakeTid(kPgid, kMid, 1619, tid, problem, module.path()), 0) << c.what;
    EXPECT_EQ(tid, "an earlier TID") << c.what;
    EXPECT_EQ(problem, table + c.problem) << c.what;
    held.Reset();
  }
}

// A table made by root, in a log folder of the web server's user, is that user's, so that the
// web server can still pay; one that root keeps for itself is refused to that user, with the
// reason.
TEST(MakeTid, ATableMadeByRootIsTheFoldersOwners) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kWebUser = 65534;
  const test::TempDirectory made, kept;
  for (const test::TempDirectory* module : {&made, &kept}) {
    fs::permissions(module->path(), fs::perms(0755));
    fs::create_directory(module->path() + "log");
    ASSERT_EQ(::chown((module->path() + "log").c_str(), kWebUser, kWebUser), 0);
  }
  std::string tid, problem;
  ASSERT_EQ(MakeTid(kPgid, kMid, 1619, tid, problem, made.path()), 1) << problem;
  struct stat status {};
  ASSERT_EQ(::stat((made.path() + "log/ORVtid.map").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kWebUser);

  const std::string table = kept.path() + "log/ORVtid.map";
  WriteFile(table, std::string(kTableBytes, '\0'));
  fs::permissions(table, fs::perms(0640));
  const pid_t webServer = Fork([&] {
    if (::setresgid(kWebUser, kWebUser, kWebUser) != 0 ||
        ::setresuid(kWebUser, kWebUser, kWebUser) != 0)
      return 2;
    std::string refused, why;
    if (MakeTid(kPgid, kMid, 2619, refused, why, kept.path()) != 0) return 3;
    return why == table + " cannot be opened: Permission denied" ? 0 : 4;
  });
  EXPECT_EQ(ExitCode(webServer), 0);
}

// Two servers of one farm, each with its module folder, paying at once with the clock held
// still (every payment in one millisecond) and handles counted alike: with `server = 1/2` and
// `2/2` they share no TID; as two servers left at 1/1 they share many.
TEST(MakeTid, TwoServersOfAFarmShareNoTid) {
  const auto shared = [](ServerPlace first, ServerPlace second) {
    const test::TempDirectory folders[2];
    const ServerPlace places[2] = {first, second};
    int go[2], out[2];
    if (::pipe(go) != 0 || ::pipe(out) != 0) return -1;
    constexpr int kPerServer = 2, kEach = 100;
    const HoldClock held(10'000);
    std::vector<pid_t> children;
    for (int server = 0; server < 2; ++server) {
      fs::create_directory(folders[server].path() + "log");
      for (int p = 0; p < kPerServer; ++p)
        children.push_back(Fork([&, server] {
          ::close(go[1]);
          ::close(out[0]);
          char byte;
          if (::read(go[0], &byte, 1) != 0) return 2;
          TransactionTable handles(places[server], 5000);
          std::string lines;
          for (int i = 0; i < kEach; ++i) {
            const int handle = handles.Initialize();
            std::string tid, problem;
            if (MakeTid(kPgid, kMid, handle, tid, problem, folders[server].path()) != 1) return 3;
            handles.Destroy(handle);
            lines += std::to_string(server) + tid + "\n";
          }
          return sys::WriteAll(out[1], lines) ? 0 : 4;
        }));
    }
    ::close(go[0]);
    ::close(go[1]);
    ::close(out[1]);
    std::string text;
    EXPECT_TRUE(sys::ReadAll(out[0], text));
    ::close(out[0]);
    for (const pid_t child : children) EXPECT_TRUE(EndedWell(child));
    std::set<std::string> tids[2];
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) tids[line[0] - '0'].insert(line.substr(1));
    EXPECT_EQ(tids[0].size() + tids[1].size(), 2u * kPerServer * kEach);
    int both = 0;
    for (const std::string& tid : tids[0]) both += static_cast<int>(tids[1].count(tid));
    return both;
  };
  EXPECT_EQ(shared({1, 2}, {2, 2}), 0);
  const int alone = shared({1, 1}, {1, 1});
  EXPECT_GT(alone, 0);
  RecordProperty("TIDs shared by two servers left at 1/1", alone);
}

// Whole payments from two servers of one farm (server = 1/2 and 2/2, each its module folder and
// gateway, one merchant), two processes each with handles counted alike, all in one
// millisecond of a clock held still and set back 4 s more between rounds, while the TID tables
// are emptied, deleted and replaced between rounds: every payment approved and acknowledged,
// no TID twice, no process killed.
TEST(MakeTid, PaymentsOfAFarmNeverShareATidWhateverTheClockAndTablesDo) {
  test::PaymentWorld worlds[2] = {test::PaymentWorld(70), test::PaymentWorld(71)};
  const std::string mid = worlds[0].mid();
  worlds[1].keys.AddMerchant(mid, test::kKeyPhrase);
  const ServerPlace places[2] = {{1, 2}, {2, 2}};
  const auto table = [&](int server) { return worlds[server].moduleDirectory() + "log/ORVtid.map"; };
  const std::vector<std::function<void()>> faults = {
      [] {},
      [&] {
        fs::resize_file(table(0), 0);
        fs::remove(table(1));
      },
      [&] {
        WriteFile(table(0) + ".new", RandomBytes(kTableBytes));
        fs::rename(table(0) + ".new", table(0));
        WriteFile(table(1) + ".new", std::string(kTableBytes, '\0'));
        fs::rename(table(1) + ".new", table(1));
      },
  };
  constexpr int kPerServer = 2, kEach = 8;
  std::vector<std::array<int, 2>> go(faults.size());
  for (auto& pipe : go) ASSERT_EQ(::pipe(pipe.data()), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const HoldClock held(10'000);
  std::vector<pid_t> children;
  for (int server = 0; server < 2; ++server)
    for (int p = 0; p < kPerServer; ++p)
      children.push_back(Fork([&, server] {
        ::close(out[0]);
        for (const auto& pipe : go) ::close(pipe[1]);
        TransactionTable handles(places[server], 5000);
        for (size_t r = 0; r < faults.size(); ++r) {
          char byte;
          if (::read(go[r][0], &byte, 1) != 0) return 2;
          std::string lines;
          for (int i = 0; i < kEach; ++i) {
            const int handle = handles.Initialize();
            Transaction t(handle);
            t.fields.moduleDirectory = worlds[server].moduleDirectory();
            SetActionType(t, "securepay");
            worlds[server].SetPayment(t, "1000");
            t.fields.SetNamedField("mid", mid);
            t.fields.SetNamedField("pgid", test::PgidFor(mid));
            StartAction(t);
            const bool acknowledged = t.fields.resultcode == "00" && RunAcknowledgement(t) == 1;
            lines += (acknowledged ? "" : "refused " + t.fields.resultmsg + " ") + t.fields.tid + "\n";
            handles.Destroy(handle);
          }
          lines += "done\n";
          if (!sys::WriteAll(out[1], lines)) return 4;
        }
        return 0;
      }));
  ::close(out[1]);
  std::string text;
  std::vector<std::unique_ptr<SetBack>> steps;
  for (size_t r = 0; r < faults.size(); ++r) {
    faults[r]();
    steps.push_back(std::make_unique<SetBack>(4000));
    ::close(go[r][0]);
    ::close(go[r][1]);
    char buffer[4096];
    while (Count(text, "done\n") < (r + 1) * 2 * kPerServer) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(out[0]);
  for (const pid_t child : children) EXPECT_TRUE(EndedWell(child));
  std::istringstream lines(text);
  std::set<std::string> distinct;
  size_t count = 0;
  for (std::string line; std::getline(lines, line);)
    if (line != "done") {
      EXPECT_EQ(line.find("refused"), std::string::npos) << line;
      ++count;
      distinct.insert(line);
    }
  EXPECT_EQ(count, faults.size() * 2 * kPerServer * kEach);
  EXPECT_EQ(distinct.size(), count);
  size_t paid = 0;
  for (const test::PaymentWorld& world : worlds)
    for (const testgw::Exchange& exchange : world.gateway.Exchanges())
      paid += exchange.kind == "PayIt" && distinct.contains(exchange.tid);
  EXPECT_EQ(paid, count);
}

}  // namespace
}  // namespace orv

extern "C" int __wrap_clock_gettime(clockid_t clock, timespec* time) {
  const int result = __real_clock_gettime(clock, time);
  if (result != 0 || clock != CLOCK_REALTIME) return result;
  const orv::ClockShim& shim = orv::ClockShim::Instance();
  int64_t ns = int64_t{time->tv_sec} * 1'000'000'000 + time->tv_nsec;
  if (const int64_t held = shim.heldAtNs.load(); held != 0) ns = held;
  ns -= shim.setBackMs.load() * 1'000'000;
  time->tv_sec = ns / 1'000'000'000;
  time->tv_nsec = ns % 1'000'000'000;
  return result;
}
