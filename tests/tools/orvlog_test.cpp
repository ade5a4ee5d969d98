// orvlog over a day of logs written as the module writes them (code page 949, CR LF, the lines
// of transactions running at once interleaved): each transaction whole, the filters, the day's
// summary, and a file of another day left out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "module_support.h"
#include "text/cp949.h"

namespace {

namespace fs = std::filesystem;

// One log line as the module writes it, from UTF-8 text.
std::string Line(const char* level, const char* time, int handle, const std::string& message) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%-6s[2026:12:12-%s:000] <%08d> ", level, time, handle);
  return text::Utf8ToCp949(prefix + message) + "\r\n";
}

class DayLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvlog_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    module_ = pattern;
    fs::create_directory(module_ + "/log");
    // Two payments at once: the first acknowledged, the second still awaiting its Ack.
    Write("ORVsecurepay_shopmall01_261212.log",
          Line("INFO", "10:00:01", 1, "START securepay (V4.1B4108D030730)") +
              Line("INFO", "10:00:02", 2, "START securepay (V4.1B4108D030730)") +
              Line("INFO", "10:00:03", 1, "MAKE TID OK TIDA") +
              Line("INFO", "10:00:03", 2, "MAKE TID OK TIDB") +
              Line("INFO", "10:00:04", 1, "PG 소켓 연결 시작") +
              Line("INFO", "10:00:05", 1, "WAIT ACK INVOKING") +
              Line("INFO", "10:00:05", 2, "WAIT ACK INVOKING") +
              Line("INFO", "10:00:06", 1, "ACK CHECKSUM OK") +
              Line("INFO", "10:00:06", 1, "END securepay Approved \n\n\n"));
    Write("ORVcancel_shopmall01_261212.log",
          Line("INFO", "11:30:00", 3, "START cancel (V4.1B4108D030730)") +
              Line("ERROR", "11:30:00", 3, "GET shopmall01's PRIV KEY FAIL (9105)") +
              Line("INFO", "11:30:00", 3, "END cancel [9105][취소실패|키 파일 오류] \n\n\n"));
    // An approval the page left without Ack: withdrawn.
    Write("ORVsecurepay_other00001_261212.log",
          Line("INFO", "12:00:00", 4, "START securepay (V4.1B4108D030730)") +
              Line("INFO", "12:00:00", 4, "MAKE TID OK TIDC") +
              Line("INFO", "12:00:01", 4, "WAIT ACK INVOKING") +
              Line("ERROR", "12:00:02", 4, "ACK NOT INVOKED") +
              Line("INFO", "12:00:02", 4, "NET CANCEL OK(CANCELED)") +
              Line("INFO", "12:00:02", 4, "END securepay [9408][지불실패|ACK 미호출] \n\n\n"));
    Write("ORVsecurepay_shopmall01_261211.log",
          Line("INFO", "09:00:00", 9, "START securepay (V4.1B4108D030730)"));
  }
  void TearDown() override { fs::remove_all(module_); }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(module_ + "/log/" + name, std::ios::binary) << bytes;
  }
  test::Outcome Run(const std::string& options) {
    return test::Shell(ORVLOG_PATH " --date 261212 " + options + " " + module_);
  }

  std::string module_;
};

TEST_F(DayLogs, SummaryCountsTheDay) {
  const test::Outcome outcome = Run("--summary");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output,
            "day 261212, 4 transaction(s)\n"
            "approvals           3\n"
            "acknowledgements    1\n"
            "withdrawals         1 (network cancels answered)\n"
            "cancels pending     0 (left for pendingcancel)\n"
            "failures by code    9105: 1 9408: 1\n"
            "awaiting Ack        1\n"
            "  10:00:02 securepay shopmall01 TIDB\n");
}

TEST_F(DayLogs, FiltersShowWholeTransactionsInUtf8) {
  const struct {
    const char* options;
    const char* output;
  } cases[] = {
      {"--tid TIDB",
       "== securepay shopmall01 10:00:02 TIDB\n"
       "INFO  [2026:12:12-10:00:02:000] <00000002> START securepay (V4.1B4108D030730)\n"
       "INFO  [2026:12:12-10:00:03:000] <00000002> MAKE TID OK TIDB\n"
       "INFO  [2026:12:12-10:00:05:000] <00000002> WAIT ACK INVOKING\n"
       "1 transaction(s)\n"},
      {"--code 9105",
       "== cancel shopmall01 11:30:00\n"
       "INFO  [2026:12:12-11:30:00:000] <00000003> START cancel (V4.1B4108D030730)\n"
       "ERROR [2026:12:12-11:30:00:000] <00000003> GET shopmall01's PRIV KEY FAIL (9105)\n"
       "INFO  [2026:12:12-11:30:00:000] <00000003> END cancel [9105][취소실패|키 파일 오류] \n"
       "1 transaction(s)\n"},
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

}  // namespace
