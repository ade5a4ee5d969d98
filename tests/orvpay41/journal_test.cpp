// The approval journal: what its records keep, what a damaged or forged line cannot do, what
// stands in its place, and the recovery run against the payment gateway on loopback (blocks
// 60 to 63).
#include "journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "acknowledgement.h"
#include "payment_world.h"
#include "sys/sys.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::PaymentWorld;
using GatewayStanding = testgw::Standing;

// `record` as the journal writes it, with its check field.
std::string Sealed(const std::string& record) {
  uint32_t hash = 2166136261u;
  for (const char c : record) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char check[16];
  std::snprintf(check, sizeof check, "#%08x", hash);
  return "\n" + record + "\t" + check + "\n";
}

NetCancel CancelOf(const std::string& tid, const std::string& spgip = "") {
  return {ConnectionKind::Billing, 1, spgip, tid,
          "TelmarCash: TXNetCancel\r\nTail: c2ln\nbmVk\n\r\n"};
}

const PaymentOrigin kOrigin{"securepay", "shop%01", "261213"};

bool Hold(const std::string& dir, const NetCancel& cancel, int limit,
          std::string* problem = nullptr) {
  return JournalHold(dir, cancel, kOrigin, limit, BootClock().ms, problem);
}

bool Acknowledge(const std::string& dir, const std::string& tid) {
  return JournalAcknowledged(dir, tid, BootClock().ms + 60'000) == AckRecord::Recorded;
}

// Now, or `seconds` later on both clocks.
RecoveryTime Later(int64_t seconds = 0) {
  RecoveryTime time = RecoveryTimeNow();
  time.epochSeconds += seconds;
  time.boot.ms += seconds * 1000;
  return time;
}

class JournalFile : public ::testing::Test {
 protected:
  JournalFile() { fs::create_directories(directory.path() + "log"); }
  std::string Path() const { return JournalPath(directory.path()); }
  Journal Read() const { return ParseJournal(test::ReadFile(Path())); }

  test::TempDirectory directory;
};

TEST_F(JournalFile, RecordsKeepEveryTextApartAndEndsStayFinal) {
  const std::string& dir = directory.path();
  // A TID or spgip with bytes that end fields, lines or escapes, and one that reads as "empty".
  const std::string odd = "T\todd\r\n%41-";
  ASSERT_TRUE(Hold(dir, CancelOf("T-held", "127.0.0.9"), 600));
  ASSERT_TRUE(Hold(dir, CancelOf("T-acked"), 600));
  ASSERT_TRUE(Acknowledge(dir, "T-acked"));
  ASSERT_TRUE(Hold(dir, CancelOf("T-ended"), 600));
  ASSERT_TRUE(JournalEnded(dir, "T-ended"));
  ASSERT_TRUE(JournalPendingCancel(dir, CancelOf(odd, "bad\taddress"), kOrigin));
  ASSERT_TRUE(JournalCancelOutcome(dir, odd, kNetCancelConnectFailed));
  ASSERT_TRUE(JournalPendingCancel(dir, CancelOf("-", "-"), {}));
  ASSERT_TRUE(JournalCancelOutcome(dir, "-", kNetCancelNoSuchTransaction));
  // Outcomes of a TID held nowhere are no entries; a final TID stays final.
  ASSERT_TRUE(Acknowledge(dir, "T-unknown"));
  ASSERT_TRUE(JournalCancelOutcome(dir, "T-acked", kNetCancelConnectFailed));
  // Earlier builds' records: without a check field, and a HOLD without boot and day log.
  std::string text = test::ReadFile(Path());
  text += "PENDING\t20261212000000\t3\t0\t-\tTQ==\tT-legacy\n";
  text += "SENT\t20261212000000\tFAIL(9404)\tT-legacy\n";
  text += Sealed("HOLD\t20261212000000\t1765497600\t77\t88\t600\t3\t0\t-\tTQ==\tT-old");

  const Journal journal = ParseJournal(text);
  EXPECT_TRUE(journal.damagedLines.empty());
  ASSERT_EQ(journal.entries.size(), 7u);
  const JournalEntry& held = journal.entries[0];
  EXPECT_EQ(held.tid, "T-held");
  EXPECT_EQ(held.standing, Standing::Held);
  EXPECT_EQ(held.holder, ThisProcess());
  EXPECT_EQ(held.ackLimitSeconds, 600);
  EXPECT_EQ(held.origin, kOrigin);
  EXPECT_EQ(held.bootId, BootClock().bootId);
  EXPECT_FALSE(held.bootId.empty());
  EXPECT_LE(std::abs(held.heldAtBootMs - BootClock().ms), 5000);
  EXPECT_LE(std::abs(held.heldAt - std::time(nullptr)), 5);
  ASSERT_TRUE(held.cancel);
  EXPECT_EQ(held.cancel->kind, ConnectionKind::Billing);
  EXPECT_EQ(held.cancel->testMode, 1);
  EXPECT_EQ(held.cancel->spgip, "127.0.0.9");
  EXPECT_EQ(held.cancel->message, CancelOf("").message);
  EXPECT_EQ(journal.entries[1].standing, Standing::Acknowledged);
  EXPECT_EQ(journal.entries[2].standing, Standing::Ended);
  EXPECT_EQ(journal.entries[3].tid, odd);
  EXPECT_EQ(journal.entries[3].cancel->spgip, "bad\taddress");
  EXPECT_EQ(journal.entries[3].standing, Standing::Undelivered);
  EXPECT_EQ(journal.entries[3].lastFailure, kNetCancelConnectFailed);
  EXPECT_EQ(journal.entries[3].origin, kOrigin);
  EXPECT_EQ(journal.entries[4].tid, "-");
  EXPECT_EQ(journal.entries[4].cancel->spgip, "-");
  EXPECT_EQ(journal.entries[4].standing, Standing::Cancelled);
  EXPECT_EQ(journal.entries[5].tid, "T-legacy");
  EXPECT_EQ(journal.entries[5].cancel->message, "M");
  EXPECT_EQ(journal.entries[5].standing, Standing::Undelivered);
  EXPECT_EQ(journal.entries[5].lastFailure, kNetCancelSendFailed);
  const JournalEntry& old = journal.entries[6];
  EXPECT_EQ(old.holder, (Holder{77, 88}));
  EXPECT_EQ(old.heldAt, 1765497600);
  EXPECT_EQ(old.bootId, "");
  EXPECT_EQ(old.origin, PaymentOrigin{});
  EXPECT_EQ(old.cancel->message, "M");
}

TEST_F(JournalFile, ADamagedRecordNeverSwallowsTheNextOrForgesOne) {
  const std::string& dir = directory.path();
  ASSERT_TRUE(Hold(dir, CancelOf("T-first"), 600));
  // A crash cut the next record short ...
  ASSERT_TRUE(Hold(dir, CancelOf("T-torn"), 600));
  const std::string whole = test::ReadFile(Path());
  test::WriteFile(Path(), whole.substr(0, whole.size() - 30));
  // ... and the records after it stand on their own.
  ASSERT_TRUE(Hold(dir, CancelOf("T-after"), 600));
  ASSERT_TRUE(Acknowledge(dir, "T-first"));
  // A TID that carries a record of its own cannot end another payment.
  ASSERT_TRUE(JournalPendingCancel(dir, CancelOf("X\n\nSENT\t20260101000000\tCANCELED\tT-after"), {}));
  ASSERT_TRUE(JournalEnded(dir, "X\nACKED\t20260101000000\tT-after"));

  Journal journal = Read();
  ASSERT_EQ(journal.damagedLines.size(), 1u);
  ASSERT_EQ(journal.entries.size(), 3u);
  EXPECT_EQ(journal.entries[0].standing, Standing::Acknowledged);
  EXPECT_EQ(journal.entries[1].tid, "T-after");
  EXPECT_EQ(journal.entries[1].standing, Standing::Held);

  // One changed byte fails the record's check.
  std::string text = test::ReadFile(Path());
  text[text.find("T-after")] = 'X';
  journal = ParseJournal(text);
  EXPECT_EQ(journal.damagedLines.size(), 2u);
  EXPECT_EQ(journal.entries.size(), 2u);
}

TEST_F(JournalFile, NothingButARegularFileTakesRecordsAndNothingBlocks) {
  const std::string& dir = directory.path();
  fs::create_directory(dir + "elsewhere");
  struct Case {
    const char* what;
    std::string problem;
    void (*plant)(const std::string& path, const std::string& dir);
  };
  const Case cases[] = {
      {"symlink", "it is a symbolic link",
       [](const std::string& path, const std::string& dir) {
         fs::create_symlink(dir + "elsewhere/journal", path);
       }},
      {"fifo", "it is not a regular file",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
       }},
      {"folder", "it is not a regular file",
       [](const std::string& path, const std::string&) { fs::create_directory(path); }},
  };
  for (const Case& c : cases) {
    // The process keeps the journal open between records: what takes the name's place while it
    // is open takes no record either.
    fs::remove_all(Path());
    ASSERT_TRUE(Hold(dir, CancelOf("T-before"), 600)) << c.what;
    fs::remove(Path());
    c.plant(Path(), dir);
    std::string problem;
    EXPECT_FALSE(Hold(dir, CancelOf("T"), 600, &problem)) << c.what;
    EXPECT_EQ(problem, c.problem) << c.what;
    const net::Session session;
    const RecoveryReport report = RecoverApprovals(dir, Later());
    EXPECT_NE(report.fault.find(Path() + ": "), std::string::npos) << c.what << report.fault;
    EXPECT_TRUE(report.recoveries.empty()) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir + "elsewhere/journal"));
}

TEST_F(JournalFile, AJournalGivenASecondNameTakesNoMoreRecords) {
  const std::string& dir = directory.path();
  ASSERT_TRUE(Hold(dir, CancelOf("T-first"), 600));
  const std::string before = test::ReadFile(Path());
  fs::create_hard_link(Path(), dir + "second-name");
  std::string problem;
  EXPECT_FALSE(Hold(dir, CancelOf("T-second"), 600, &problem));
  EXPECT_EQ(problem, std::strerror(EMLINK));
  EXPECT_EQ(test::ReadFile(Path()), before);
  // Its own name again, and it takes records as before.
  fs::remove(dir + "second-name");
  EXPECT_TRUE(Hold(dir, CancelOf("T-third"), 600));
  EXPECT_EQ(Read().entries.size(), 2u);
}

TEST_F(JournalFile, ConcurrentWritersLoseNothingToSealing) {
  const std::string& dir = directory.path();
  test::WriteFile(dir + kGatewayOverrideFile, "primary = 127.0.17.9\n");
  constexpr int kThreads = 4;
  constexpr int kRecords = 150;
  std::atomic<int> writing = kThreads;
  std::vector<std::thread> writers;
  for (int w = 0; w < kThreads; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRecords; ++i)
        EXPECT_TRUE(Hold(dir, CancelOf("T-" + std::to_string(w) + "-" + std::to_string(i)),
                         kMaxAckLimitSeconds));
      --writing;
    });
  const net::Session session;
  // A day on, each run seals the current file: every one a second apart, for its own name.
  int sealed = 0;
  for (int run = 0; writing > 0; ++run) {
    const RecoveryReport report = RecoverApprovals(dir, Later(kJournalSegmentSeconds + run));
    EXPECT_EQ(report.fault, "");
    sealed += report.sealed;
  }
  for (std::thread& writer : writers) writer.join();

  EXPECT_GT(sealed, 0);
  const std::vector<std::string> segments = JournalSegments(dir);
  EXPECT_EQ(std::count_if(segments.begin(), segments.end(),
                          [&](const std::string& path) { return path != Path(); }),
            sealed);
  // Runs past the limit withdraw, in vain: each entry is held or undelivered.
  const Journal journal = ReadJournal(dir);
  EXPECT_TRUE(journal.damagedLines.empty());
  size_t held = 0;
  for (const JournalEntry& entry : journal.entries) held += entry.holder.has_value();
  EXPECT_EQ(held, size_t{kThreads * kRecords});
}

// Payments held in one segment and ended in later ones: past the retention a segment keeps
// only the records of payments still open, and goes once none is.
TEST_F(JournalFile, ASealedSegmentKeepsOnlyWhatIsOpenAndThenGoes) {
  const std::string& dir = directory.path();
  test::WriteFile(dir + kGatewayOverrideFile, "primary = 127.0.17.9\n");
  const net::Session session;
  ASSERT_TRUE(Hold(dir, CancelOf("T-paid"), kMaxAckLimitSeconds));
  ASSERT_TRUE(Hold(dir, CancelOf("T-open"), kMaxAckLimitSeconds));
  RecoveryReport report = RecoverApprovals(dir, Later(kJournalSegmentSeconds));
  EXPECT_TRUE(report.sealed);
  EXPECT_EQ(report.recoveries.size(), 2u);  // both KEPT
  const std::vector<std::string> first = JournalSegments(dir);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0], Path());

  // Past the limit the open one is withdrawn in vain (nothing listens); past the retention its
  // segment keeps its records alone.
  ASSERT_TRUE(Acknowledge(dir, "T-paid"));
  report = RecoverApprovals(dir, Later(kJournalSegmentSeconds + kJournalRetentionSeconds + 60));
  ASSERT_EQ(report.recoveries.size(), 1u);
  EXPECT_EQ(report.recoveries[0].outcome, "STILL_PENDING");
  EXPECT_EQ(report.segmentsDropped, 0u);
  const std::string shrunk = test::ReadFile(first[0]);
  EXPECT_EQ(shrunk.find("T-paid"), std::string::npos) << shrunk;
  EXPECT_NE(shrunk.find("T-open"), std::string::npos) << shrunk;

  // Final at last: both segments go.
  ASSERT_TRUE(JournalCancelOutcome(dir, "T-open", kNetCancelled));
  report = RecoverApprovals(dir, Later(4 * kJournalRetentionSeconds));
  EXPECT_TRUE(report.recoveries.empty());
  EXPECT_EQ(report.segmentsDropped, 2u);
  EXPECT_FALSE(std::filesystem::exists(first[0]));
  EXPECT_EQ(ReadJournal(dir).entries.size(), 0u);
}

// The journal's text with fields of `tid`'s HOLD replaced (3 pid, 4 start ticks, 6 boot id),
// its check made again.
std::string Reheld(const std::string& text, const std::string& tid,
                   const std::map<size_t, std::string>& replaced) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("HOLD\t") && line.find("\t" + tid + "\t#") != std::string::npos) {
      std::vector<std::string> fields;
      for (size_t at = 0, tab; (tab = line.find('\t', at)), true; at = tab + 1) {
        fields.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
        if (tab == std::string::npos) break;
      }
      for (const auto& [index, value] : replaced) fields[index] = value;
      std::string record = fields[0];
      for (size_t i = 1; i + 1 < fields.size(); ++i) record += "\t" + fields[i];
      line = Sealed(record);
    }
    out += line + "\n";
  }
  return out;
}

std::map<size_t, std::string> HolderFields(const Holder& holder) {
  return {{3, std::to_string(holder.pid)}, {4, std::to_string(holder.startTime)}};
}

// A process that has ended: its ID and start time, read while it was still there.
Holder EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  const Holder holder{child, sys::ProcessStartTime(child).value_or(0)};
  int status = 0;
  waitpid(child, &status, 0);
  return holder;
}

// Recovery decides under the journal's exclusive lock, and an Ack records its echo under the
// shared one only before its deadline, read there: an Ack that waited at the lock until the
// deadline passed (a page stopped between the echo and its record) records nothing.
TEST_F(JournalFile, AnAckKeptFromTheLockPastItsDeadlineRecordsNothing) {
  const std::string& dir = directory.path();
  ASSERT_TRUE(Hold(dir, CancelOf("T-late"), 600));
  const std::string before = test::ReadFile(Path());
  const sys::Descriptor journal(::open(Path().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(journal.Get(), LOCK_EX), 0);
  const int64_t deadline = BootClock().ms + 50;
  std::future<AckRecord> ack = std::async(std::launch::async, [&] {
    return JournalAcknowledged(dir, "T-late", deadline);
  });
  while (BootClock().ms < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::flock(journal.Get(), LOCK_UN);
  EXPECT_EQ(ack.get(), AckRecord::TooLate);
  EXPECT_EQ(test::ReadFile(Path()), before);
  EXPECT_EQ(JournalAcknowledged(dir, "T-late", BootClock().ms + 60'000), AckRecord::Recorded);
}

TEST(Recovery, WithdrawsWhatNoLivePageHoldsAndKeepsTheRest) {
  PaymentWorld world(60);
  std::vector<std::unique_ptr<Transaction>> pages;
  std::vector<std::string> tids;
  for (int i = 0; i < 4; ++i) {
    pages.push_back(world.NewTransaction("securepay"));
    world.SetPayment(*pages.back(), "1000");
    StartAction(*pages.back());
    ASSERT_EQ(pages.back()->fields.resultcode, "00");
    tids.push_back(pages.back()->fields.tid);
  }
  // The second page's process is gone; the third's ID now names another process; the
  // fourth's ran in another boot.
  std::string text = test::ReadFile(JournalPath(world.moduleDirectory()));
  const Holder gone = EndedProcess();
  text = Reheld(text, tids[1], HolderFields(gone));
  text = Reheld(text, tids[2], HolderFields({ThisProcess().pid, ThisProcess().startTime + 1}));
  text = Reheld(text, tids[3], {{6, "another-boot"}});
  test::WriteFile(JournalPath(world.moduleDirectory()), text);

  const net::Session session;
  // The wall clock stepped 15 minutes forward moves no limit.
  RecoveryTime now = Later();
  now.epochSeconds += 15 * 60;
  RecoveryReport report = RecoverApprovals(world.moduleDirectory(), now);
  EXPECT_EQ(report.fault, "");
  ASSERT_EQ(report.recoveries.size(), 4u);
  EXPECT_EQ(report.recoveries[0].outcome, "KEPT");
  EXPECT_NE(report.recoveries[0].cause.find("runs; its Ack limit passes in 5"), std::string::npos)
      << report.recoveries[0].cause;
  EXPECT_EQ(report.recoveries[1].outcome, "CANCELED");
  EXPECT_EQ(report.recoveries[1].cause, "holder process " + std::to_string(gone.pid) + " is gone");
  EXPECT_EQ(report.recoveries[1].origin.type, "securepay");
  EXPECT_EQ(report.recoveries[1].origin.mid, world.mid());
  EXPECT_EQ(report.recoveries[1].origin.date.size(), 6u);
  EXPECT_EQ(report.recoveries[2].outcome, "CANCELED");
  EXPECT_EQ(report.recoveries[3].outcome, "CANCELED");
  EXPECT_EQ(report.recoveries[3].cause, "holder process " + std::to_string(ThisProcess().pid) +
                                            " ran before the last boot");
  EXPECT_EQ(world.gateway.StandingOf(tids[0]), GatewayStanding::Approved);
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(world.gateway.StandingOf(tids[i]), GatewayStanding::Cancelled) << i;

  // Past its limit and the grace an Ack in flight has, on the boot clock, a live page's
  // approval goes too.
  now = Later();
  now.boot.ms += (kDefaultAckLimitSeconds + kAckGraceSeconds) * 1000;
  report = RecoverApprovals(world.moduleDirectory(), now);
  ASSERT_EQ(report.recoveries.size(), 1u);
  EXPECT_EQ(report.recoveries[0].tid, tids[0]);
  EXPECT_EQ(report.recoveries[0].outcome, "CANCELED");
  EXPECT_NE(report.recoveries[0].cause.find("its Ack limit of 600 s passed while holder process"),
            std::string::npos);
  EXPECT_EQ(world.gateway.ExchangesOf("TXNetCancel").size(), 4u);

  // Everything is final: sealed, then dropped once past the retention.
  report = RecoverApprovals(world.moduleDirectory(), Later(kJournalSegmentSeconds));
  EXPECT_TRUE(report.recoveries.empty());
  EXPECT_TRUE(report.sealed);
  report = RecoverApprovals(world.moduleDirectory(),
                            Later(kJournalSegmentSeconds + kJournalRetentionSeconds + 60));
  EXPECT_EQ(report.segmentsDropped, 1u);
  EXPECT_EQ(JournalSegments(world.moduleDirectory()),
            std::vector<std::string>{JournalPath(world.moduleDirectory())});
  EXPECT_EQ(test::ReadFile(JournalPath(world.moduleDirectory())), "");
  // The Ack after the withdrawal fails and sends the cancel again, which changes nothing.
  EXPECT_EQ(RunAcknowledgement(*pages[0]), 0);
  EXPECT_EQ(world.gateway.StandingOf(tids[0]), GatewayStanding::Cancelled);
}

TEST(Recovery, StopsBeforeSendingOnABrokenConfigurationOrABusyFolder) {
  PaymentWorld world(61);
  const auto page = world.NewTransaction("securepay");
  world.SetPayment(*page, "1000");
  StartAction(*page);
  ASSERT_EQ(page->fields.resultcode, "00");
  const std::string tid = page->fields.tid;
  const std::string dir = world.moduleDirectory();
  const std::string conf = test::ReadFile(dir + kGatewayOverrideFile);
  const net::Session session;
  const RecoveryTime later = Later(100'000);

  test::WriteFile(dir + kGatewayOverrideFile, conf + "primary = 127.0.0.1\n");
  RecoveryReport report = RecoverApprovals(dir, later);
  EXPECT_EQ(report.fault, dir + "orvpay41.conf line 5: name given twice");
  EXPECT_TRUE(report.recoveries.empty());

  test::WriteFile(dir + kGatewayOverrideFile, conf);
  {
    const int folder = ::open((dir + "log").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    report = RecoverApprovals(dir, later);
    ::close(folder);
  }
  EXPECT_EQ(report.fault, "another pendingcancel run is working on " + dir + "log");
  EXPECT_TRUE(report.recoveries.empty());
  EXPECT_EQ(world.gateway.StandingOf(tid), GatewayStanding::Approved);

  // The gateway down: still pending, with the cause; nothing counted as done.
  world.server.SetOnAccept(testgw::OnAccept::Reset);
  report = RecoverApprovals(dir, later);
  ASSERT_EQ(report.recoveries.size(), 1u);
  EXPECT_EQ(report.recoveries[0].outcome, "STILL_PENDING");
  EXPECT_NE(report.recoveries[0].cause.find(":9102"), std::string::npos)
      << report.recoveries[0].cause;
  world.server.SetOnAccept(testgw::OnAccept::Serve);
  report = RecoverApprovals(dir, later);
  ASSERT_EQ(report.recoveries.size(), 1u);
  EXPECT_EQ(report.recoveries[0].outcome, "CANCELED");
  EXPECT_EQ(world.gateway.StandingOf(tid), GatewayStanding::Cancelled);
}

TEST(Journal, APaymentTheJournalCannotHoldIsNotSent) {
  PaymentWorld world(62);
  fs::create_directory(JournalPath(world.moduleDirectory()));
  const auto page = world.NewTransaction("securepay");
  world.SetPayment(*page, "1000");
  testing::internal::CaptureStderr();
  StartAction(*page);
  const std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_EQ(page->fields.resultcode, "01");
  EXPECT_EQ(page->fields.resultmsg, "[9409][지불실패|승인 기록 오류]");
  EXPECT_FALSE(page->awaitingAck);
  EXPECT_TRUE(world.gateway.ExchangesOf("PayIt").empty());
  EXPECT_EQ(stderrText, "orvpay41: cannot write the approval journal " +
                            JournalPath(world.moduleDirectory()) + ": it is not a regular file\n");
}

TEST(Journal, AnAckTheJournalCannotRecordOrThatComesTooLateWithdraws) {
  PaymentWorld world(63);
  const std::string path = JournalPath(world.moduleDirectory());
  struct Case {
    const char* what;
    std::string message;
  };
  for (const Case& c : {Case{"unrecorded", "[9409][지불실패|승인 기록 오류]"},
                        Case{"late", "[9410][지불실패|ACK 제한 시간 초과]"}}) {
    const auto page = world.NewTransaction("securepay");
    world.SetPayment(*page, "1000");
    StartAction(*page);
    ASSERT_EQ(page->fields.resultcode, "00");
    const std::string tid = page->fields.tid;
    if (c.what == std::string("late")) {
      page->awaitingAck->heldAtBootMs -= int64_t{kDefaultAckLimitSeconds} * 1000;
    } else {
      fs::rename(path, path + ".moved");
      fs::create_directory(path);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunAcknowledgement(*page), 0) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(page->fields.resultcode, "01") << c.what;
    EXPECT_EQ(page->fields.resultmsg, c.message) << c.what;
    EXPECT_EQ(page->fields.authcode, "") << c.what;
    EXPECT_EQ(world.gateway.StandingOf(tid), GatewayStanding::Cancelled) << c.what;
    if (c.what != std::string("late")) {
      fs::remove(path);
      fs::rename(path + ".moved", path);
    }
  }
}

}  // namespace
}  // namespace orv
