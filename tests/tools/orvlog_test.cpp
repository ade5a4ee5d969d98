// orvlog over a day of logs written as the module writes them (code page 949, CR LF, the lines
// of transactions running at once interleaved) and the approval journal beside them: each
// transaction whole in the order they started across types, the filters, what recovery did,
// the day's summary in text and JSON, several servers read as one, a file of another day left
// out.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "log.h"
#include "module_support.h"
#include "orvpay41/journal.h"
#include "text/cp949.h"

namespace {

namespace fs = std::filesystem;

// One log line as the module writes it, from UTF-8 text; `time` is HH:MM:SS, or with :mmm.
std::string Line(const char* level, const std::string& time, int handle,
                 const std::string& message) {
  // The level is padded to six columns and the handle to eight digits, so INFO becomes "INFO  "
  // and handle 5 becomes <00000005>, as the expected listings show. A time of eight characters
  // such as 10:00:01 gets :000 appended, while 10:00:01:500 keeps its milliseconds.
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%-6s[2026:12:12-%s] <%08d> ", level,
                (time.size() == 8 ? time + ":000" : time).c_str(), handle);
  // The whole line, prefix included, goes to code page 949 before CR LF is added, so the tool must
  // convert it back: the filter test expects UTF-8 text and bare line feeds.
  return text::Utf8ToCp949(prefix + message) + "\r\n";
}

// Opens a run with the START line and its TID line at the same time and handle; the listing's
// header takes its time and TID from these, as in "== securepay shopmall01 13:00:00 TIDD".
std::string Start(const std::string& time, int handle, const std::string& tid) {
  return Line("INFO", time, handle, "START securepay (V4.1B4108D030730)") +
         Line("INFO", time, handle, "MAKE TID OK " + tid);
}

// The message is followed by a space and three line feeds inside the one log line. The expected
// listings keep only "END securepay Declined " and one line end, so the tool does not print the
// blank lines.
std::string End(const std::string& time, int handle, const std::string& message) {
  return Line("INFO", time, handle, "END securepay " + message + " \n\n\n");
}

// A journal entry for `tid`; the message is only text stored beside it.
orv::NetCancel CancelOf(const std::string& tid) {
  orv::NetCancel cancel;
  cancel.tid = tid;
  cancel.message = "signed cancel of " + tid;
  return cancel;
}

// mkdtemp replaces the XXXXXX in place through data(), so the string becomes the created folder's
// path. On failure the empty string is returned, which the callers' ASSERT_FALSE catches. Write
// puts the day files in the log subfolder.
std::string MakeModuleFolder() {
  std::string pattern = (fs::temp_directory_path() / "orvlog_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  fs::create_directory(pattern + "/log");
  return pattern;
}

class DayLogs : public ::testing::Test {
 protected:
  // Builds one module folder per test: four day logs of 261212, journal entries for TIDB and TIDF,
  // recovery's record of TIDE, and a log of 261211. The expected counts of the summary tests come
  // from this fixture.
  void SetUp() override {
    module_ = MakeModuleFolder();
    ASSERT_FALSE(module_.empty());
    // Two payments at once: TIDA acknowledged (and later cancelled by the merchant), TIDB
    // still awaiting its Ack, its page (this process) running; then a decline.
    Write("ORVsecurepay_shopmall01_261212.log",
          Line("INFO", "10:00:01", 1, "START securepay (V4.1B4108D030730)") +
              Line("INFO", "10:00:02", 2, "START securepay (V4.1B4108D030730)") +
              Line("INFO", "10:00:03", 1, "MAKE TID OK TIDA") +
              Line("INFO", "10:00:03", 2, "MAKE TID OK TIDB") +
              Line("INFO", "10:00:04", 1, "PG 소켓 연결 시작") +
              Line("INFO", "10:00:05", 1, "WAIT ACK INVOKING") +
              Line("INFO", "10:00:05", 2, "WAIT ACK INVOKING") +
              Line("INFO", "10:00:06", 1, "ACK CHECKSUM OK") + End("10:00:06", 1, "Approved") +
              Start("13:00:00", 5, "TIDD") + Line("INFO", "13:00:01", 5, "PARSE OK") +
              End("13:00:01", 5, "Declined"));
    // TIDB is held while this process runs, so the summary is expected to report it as awaiting
    // its Ack with this process's pid, "running", and an age in seconds that varies from run to
    // run.
    ASSERT_TRUE(Hold("TIDB", "securepay"));
    // The merchant's cancel of TIDA, with its debug dump, and one that failed.
    Write("ORVcancel_shopmall01_261212.log",
          Line("INFO", "10:30:00", 6, "START cancel (V4.1B4108D030730)") +
              Line("DEBUG", "10:30:00", 6, "TID:TIDA") +
              Line("INFO", "10:30:01", 6, "PARSE OK") +
              Line("INFO", "10:30:01", 6, "END cancel Cancelled \n\n\n") +
              Line("INFO", "11:30:00", 3, "START cancel (V4.1B4108D030730)") +
              Line("ERROR", "11:30:00", 3, "GET shopmall01's PRIV KEY FAIL (9105)") +
              Line("INFO", "11:30:00", 3, "END cancel [9105][취소실패|키 파일 오류] \n\n\n"));
    // Withdrawn by the module (no Ack came), by the page's failed Ack, and one left pending.
    Write("ORVsecurepay_other00001_261212.log",
          Start("12:00:00", 4, "TIDC") + Line("INFO", "12:00:01", 4, "WAIT ACK INVOKING") +
              Line("ERROR", "12:00:02", 4, "ACK NOT INVOKED") +
              Line("INFO", "12:00:02", 4, "NET CANCEL OK(CANCELED)") +
              End("12:00:02", 4, "[9408][지불실패|ACK 미호출]") +
              Start("12:10:00", 7, "TIDH") +
              Line("INFO", "12:10:01", 7, "WAIT ACK INVOKING") +
              Line("INFO", "12:10:02", 7, "ACK STARTING") +
              Line("ERROR", "12:10:02", 7, "ACK CHECKSUM FAIL") +
              Line("INFO", "12:10:02", 7, "NET CANCEL OK(NO_SUCH_TRANSACTION)") +
              End("12:10:02", 7, "[9402][지불실패|ACK CHECKSUM FAIL]") +
              Start("12:20:00", 8, "TIDG") + Line("INFO", "12:20:01", 8, "WAIT ACK INVOKING") +
              Line("INFO", "12:20:02", 8, "ACK STARTING") +
              Line("ERROR", "12:20:02", 8, "ACK RECV FAIL (RTV:9505 WSA:0)") +
              Line("ERROR", "12:20:03", 8, "NET CANCEL FAIL(RTV:9403)") +
              Line("ERROR", "12:20:03", 8, "NET CANCEL PENDING (TID:TIDG)") +
              End("12:20:03", 8, "[9403][지불실패|승인 취소 실패(재전송 대기)]"));
    // Killed pages' approvals, withdrawn by recovery: TIDE with its lines in the day log,
    // TIDF known from the journal only.
    Write("ORVsecure_pay_shopmall01_261212.log",
          Start("12:30:00", 9, "TIDE") + Line("INFO", "12:30:01", 9, "WAIT ACK INVOKING") +
              Start("12:40:00", 10, "TIDF") + Line("INFO", "12:40:01", 10, "WAIT ACK INVOKING"));
    // --tid TIDE expects recovery's lines under handle <00000000> with this reason, as a second
    // transaction after the 12:30 run.
    ASSERT_TRUE(orv::LogRecovery(module_ + "/", {"secure_pay", "shopmall01", "261212", "TIDE", 0,
                                                 "holder process 42 is gone"}));
    // TIDF is held and then given a cancel outcome, so the journal carries its HOLD and SENT
    // records. Together with the 12:40 run, it is the second withdrawal the summary counts as by
    // recovery.
    ASSERT_TRUE(Hold("TIDF", "secure_pay"));
    ASSERT_TRUE(orv::JournalCancelOutcome(module_ + "/", "TIDF", 0));
    // The same TIDA on the day before. --date 261212 must leave this file out, or --tid TIDA would
    // find three transactions and the summary twelve.
    Write("ORVsecurepay_shopmall01_261211.log", Start("09:00:00", 11, "TIDA"));
  }
  void TearDown() override { fs::remove_all(module_); }

  // The journal's HOLD of a payment of this process.
  bool Hold(const std::string& tid, const std::string& type) {
    return orv::JournalHold(module_ + "/", CancelOf(tid), {type, "shopmall01", "261212"}, 60,
                            orv::BootClock().ms);
  }

  // Binary, so CR LF and the code page 949 bytes reach the file unchanged; append, so writing the
  // same name again extends the file.
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(module_ + "/log/" + name, std::ios::binary | std::ios::app) << bytes;
  }
  test::Outcome Run(const std::string& options) {
    // ORVLOG_PATH is a string literal joined to the rest; every run is pinned to day 261212 and
    // reads the module folder named last.
    return test::Shell(ORVLOG_PATH " --date 261212 " + options + " " + module_);
  }

  std::string module_;
};

// The lines of `output` that start with `prefix`, in order.
std::vector<std::string> LinesStartingWith(const std::string& output, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) lines.push_back(line);
  return lines;
}

// Traced from the fixture, the 11 runs are TIDA, TIDB, TIDD, the two cancels, TIDC, TIDH, TIDG,
// TIDE, TIDF and recovery's TIDE. The 7 approvals match the runs that reached WAIT ACK INVOKING.
// The withdrawals are TIDH by the page, TIDC by the module, and TIDE and TIDF by recovery; TIDG is
// pending and TIDB awaits its Ack.
TEST_F(DayLogs, SummaryCountsTheDay) {
  const test::Outcome outcome = Run("--summary");
  EXPECT_EQ(outcome.status, 0);
  const std::string head =
      "day 261212, 11 transaction(s)\n"
      "approvals           7\n"
      "acknowledgements    1\n"
      "declines            Declined: 1\n"
      "merchant cancels    1\n"
      "withdrawals         4 (by the page 1, by the module 1, by recovery 2)\n"
      "withdrawals pending 1 (left for pendingcancel)\n"
      "failures by code    9105: 1 9402: 1 9403: 1 9408: 1\n"
      "awaiting Ack        1\n";
  // The fixed head is compared exactly. What follows holds TIDB's age, which varies, so it is
  // matched by pattern.
  EXPECT_EQ(outcome.output.substr(0, head.size()), head);
  // std::min keeps substr from throwing when the output is shorter than the head, so the mismatch
  // is reported instead.
  EXPECT_TRUE(std::regex_match(
      outcome.output.substr(std::min(head.size(), outcome.output.size())),
      std::regex("  10:00:02 securepay shopmall01 TIDB, process " + std::to_string(getpid()) +
                 " running, \\d+ s\n")))
      << outcome.output;
}

// Python parses the JSON and prints it back, so the expected line pins the keys, their values and
// the order within each map. pid and age vary, so they are reduced to checks; paidTwice is empty
// with one server.
TEST_F(DayLogs, JsonSummaryForScripts) {
  const test::Outcome outcome = test::Shell(
      ORVLOG_PATH " --date 261212 --summary --json " + module_ +
      " | /usr/bin/python3 -c 'import json, sys; d = json.load(sys.stdin); print(d[\"date\"], "
      "d[\"transactions\"], d[\"approvals\"], d[\"acknowledgements\"], d[\"declines\"], "
      "d[\"merchantCancels\"], d[\"withdrawals\"], d[\"withdrawalsPending\"], d[\"failures\"], "
      "[(a[\"tid\"], a[\"holder\"], a[\"pid\"] > 0, a[\"ageSeconds\"] >= 0) "
      "for a in d[\"awaitingAck\"]], d[\"paidTwice\"])'");
  // The status is that of the pipeline's last command, so JSON that Python cannot parse fails here
  // with its traceback shown.
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output,
            "261212 11 7 1 {'Declined': 1} 1 {'module': 1, 'page': 1, 'recovery': 2} 1 "
            "{'9105': 1, '9402': 1, '9403': 1, '9408': 1} [('TIDB', 'running', True, True)] []\n");
}

// Runs of every type in the order they started, not file by file.
TEST_F(DayLogs, ListingsInTimeOrderAcrossTypes) {
  // --mid shopmall01 drops the other00001 runs TIDC, TIDH and TIDG.
  const test::Outcome outcome = Run("--mid shopmall01");
  EXPECT_EQ(outcome.status, 0);
  std::vector<std::string> headers;
  for (const std::string& header : LinesStartingWith(outcome.output, "== "))
    if (!header.ends_with(" TIDE")) headers.push_back(header);  // recovery ran today
  // The headers are sorted by start time across the files. The failed 11:30 cancel logged no TID,
  // so its header has none, while the 10:30 cancel takes TIDA from its DEBUG line.
  EXPECT_EQ(headers, (std::vector<std::string>{"== securepay shopmall01 10:00:01 TIDA",
                                               "== securepay shopmall01 10:00:02 TIDB",
                                               "== cancel shopmall01 10:30:00 TIDA",
                                               "== cancel shopmall01 11:30:00",
                                               "== secure_pay shopmall01 12:40:00 TIDF",
                                               "== securepay shopmall01 13:00:00 TIDD"}));
}

// --tid tells a TID's whole story: payment and Ack, the merchant's cancel, recovery's
// withdrawal and the journal's records.
TEST_F(DayLogs, EverythingThatHappenedToATid) {
  // Each case lists parts that must occur in this order; the last is the count of transactions
  // found for the TID.
  const struct {
    const char* tid;
    std::vector<std::string> expected;  // in this order
  } cases[] = {
      {"TIDA",
       {"== securepay shopmall01 10:00:01 TIDA", "ACK CHECKSUM OK", "END securepay Approved",
        "== cancel shopmall01 10:30:00 TIDA", "TID:TIDA", "END cancel Cancelled",
        "2 transaction(s)"}},
      {"TIDE",
       {"== secure_pay shopmall01 12:30:00 TIDE", "WAIT ACK INVOKING",
        "<00000000> RECOVERY TID TIDE (holder process 42 is gone)",
        "<00000000> NET CANCEL OK(CANCELED)", "2 transaction(s)"}},
      {"TIDF", {"WAIT ACK INVOKING", "== journal TIDF\nHOLD\t", "\nSENT\t", "1 transaction(s)"}},
  };
  for (const auto& c : cases) {
    const test::Outcome outcome = Run(std::string("--tid ") + c.tid);
    EXPECT_EQ(outcome.status, 0);
    // Each search starts after the previous match, so a part that appears only earlier in the
    // output fails.
    size_t at = 0;
    for (const std::string& part : c.expected) {
      const size_t found = outcome.output.find(part, at);
      EXPECT_NE(found, std::string::npos) << c.tid << ": " << part << "\n" << outcome.output;
      // Moving on only after a match keeps npos plus the size from wrapping to a small offset.
      if (found != std::string::npos) at = found + part.size();
    }
  }
}

TEST_F(DayLogs, FiltersShowWholeTransactionsInUtf8) {
  // The whole output is compared: the code page 949 text comes back as UTF-8, CR LF as a line
  // feed, and the blank lines after END are gone.
  const char* const kDeclined =
      "== securepay shopmall01 13:00:00 TIDD\n"
      "INFO  [2026:12:12-13:00:00:000] <00000005> START securepay (V4.1B4108D030730)\n"
      "INFO  [2026:12:12-13:00:00:000] <00000005> MAKE TID OK TIDD\n"
      "INFO  [2026:12:12-13:00:01:000] <00000005> PARSE OK\n"
      "INFO  [2026:12:12-13:00:01:000] <00000005> END securepay Declined \n"
      "1 transaction(s)\n";
  // TIDA's lines come out grouped though they interleave with TIDB's in the file, and TIDB, still
  // awaiting its Ack, has no END line. --from 10:00 --to 10:00 keeps the runs started within that
  // minute. Filters combine, so other00001 with 9105 finds nothing.
  const struct {
    const char* options;
    const char* output;
  } cases[] = {
      {"--tid TIDD", kDeclined},
      {"--code 9105",
       "== cancel shopmall01 11:30:00\n"
       "INFO  [2026:12:12-11:30:00:000] <00000003> START cancel (V4.1B4108D030730)\n"
       "ERROR [2026:12:12-11:30:00:000] <00000003> GET shopmall01's PRIV KEY FAIL (9105)\n"
       "INFO  [2026:12:12-11:30:00:000] <00000003> END cancel [9105][취소실패|키 파일 오류] \n"
       "1 transaction(s)\n"},
      {"--code Declined --type securepay", kDeclined},
      {"--mid shopmall01 --type securepay --from 10:00 --to 10:00",
       "== securepay shopmall01 10:00:01 TIDA\n"
       "INFO  [2026:12:12-10:00:01:000] <00000001> START securepay (V4.1B4108D030730)\n"
       "INFO  [2026:12:12-10:00:03:000] <00000001> MAKE TID OK TIDA\n"
       "INFO  [2026:12:12-10:00:04:000] <00000001> PG 소켓 연결 시작\n"
       "INFO  [2026:12:12-10:00:05:000] <00000001> WAIT ACK INVOKING\n"
       "INFO  [2026:12:12-10:00:06:000] <00000001> ACK CHECKSUM OK\n"
       "INFO  [2026:12:12-10:00:06:000] <00000001> END securepay Approved \n"
       "== securepay shopmall01 10:00:02 TIDB\n"
       "INFO  [2026:12:12-10:00:02:000] <00000002> START securepay (V4.1B4108D030730)\n"
       "INFO  [2026:12:12-10:00:03:000] <00000002> MAKE TID OK TIDB\n"
       "INFO  [2026:12:12-10:00:05:000] <00000002> WAIT ACK INVOKING\n"
       "2 transaction(s)\n"},
      {"--mid other00001 --code 9105", "0 transaction(s)\n"},
  };
  for (const auto& c : cases) {
    const test::Outcome outcome = Run(c.options);
    EXPECT_EQ(outcome.status, 0) << c.options;
    EXPECT_EQ(outcome.output, c.output) << c.options;
  }
}

// A farm's servers read as one: lines merged in time order, each marked with its folder; the
// summary sums them and flags a TID that two servers paid.
TEST_F(DayLogs, SeveralServersAsOne) {
  // A second server with its own approved TIDA, started at 10:00:01:500 so that it sorts after the
  // first server's 10:00:01:000 start.
  const std::string second = MakeModuleFolder();
  ASSERT_FALSE(second.empty());
  std::ofstream(second + "/log/ORVsecurepay_shopmall01_261212.log", std::ios::binary)
      << Start("10:00:01:500", 1, "TIDA") + Line("INFO", "10:00:02", 1, "WAIT ACK INVOKING") +
             Line("INFO", "10:00:03", 1, "ACK CHECKSUM OK") + End("10:00:03", 1, "Approved");
  const std::string list = second + "/servers";
  // The list holds a comment line and a blank line, which must be skipped.
  std::ofstream(list) << "# the farm\n" << module_ << "\n\n" << second << "\n";
  // Folders named on the command line and a --servers list must give the same output.
  for (const std::string& folders : {module_ + " " + second, "--servers " + list}) {
    const test::Outcome listing =
        test::Shell(ORVLOG_PATH " --date 261212 --type securepay --to 10:00 " + folders);
    // With --to 10:00 the first server shows TIDA and TIDB. The second's six marked lines are its
    // header and its five log lines.
    EXPECT_EQ(LinesStartingWith(listing.output, module_ + " == ").size(), 2u) << listing.output;
    EXPECT_EQ(LinesStartingWith(listing.output, second + " ").size(), 6u) << listing.output;
    // The first server's header is followed directly by its own START line, marked with its
    // folder.
    EXPECT_NE(
        listing.output.find("10:00:01 TIDA\n" + module_ + " INFO  [2026:12:12-10:00:01:000]"),
        std::string::npos);
    std::vector<std::string> headers;  // without the folder's mark
    // Temporary folders are absolute paths, so marked lines start with a slash; the mark is cut
    // off before the header is kept.
    for (const std::string& line : LinesStartingWith(listing.output, "/"))
      if (const size_t at = line.find(" == "); at != std::string::npos)
        headers.push_back(line.substr(at + 1));
    EXPECT_EQ(headers, (std::vector<std::string>{"== securepay shopmall01 10:00:01 TIDA",
                                                 "== securepay shopmall01 10:00:01 TIDA",
                                                 "== securepay shopmall01 10:00:02 TIDB"}));
    const test::Outcome summary = test::Shell(ORVLOG_PATH " --date 261212 --summary " + folders);
    // Twelve is the fixture's eleven plus the second server's TIDA, which also adds one approval
    // and one acknowledgement.
    EXPECT_NE(summary.output.find("day 261212, 12 transaction(s) on 2 servers\n"
                                  "approvals           8\nacknowledgements    2\n"),
              std::string::npos)
        << summary.output;
    // TIDA was acknowledged on both servers, which are named in the order given.
    EXPECT_NE(summary.output.find("TID PAID TWICE TIDA: " + module_ + " " + second + "\n"),
              std::string::npos)
        << summary.output;
  }
  // An idle server has no log of the day, and a folder named twice is one server.
  const std::string idle = MakeModuleFolder();
  // The repeated module_ counts once, and the idle folder, with an empty log folder, still counts.
  // That gives two servers, the fixture's eleven transactions and no TID paid twice.
  const test::Outcome same =
      test::Shell(ORVLOG_PATH " --date 261212 --summary " + module_ + " " + idle + " " + module_);
  EXPECT_EQ(same.status, 0) << same.output;
  // rfind from offset 0 can only match at the start, so this checks the output's first line.
  EXPECT_EQ(same.output.rfind("day 261212, 11 transaction(s) on 2 servers\n", 0), 0u)
      << same.output;
  EXPECT_EQ(same.output.find("PAID TWICE"), std::string::npos) << same.output;
  fs::remove_all(idle);
  fs::remove_all(second);
}

}  // namespace
