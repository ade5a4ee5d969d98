// SendMessage calls per second against the SMS test database (a local PostgreSQL cluster that
// this program starts and removes with tests/textwellcom/sms_database.sh), next to the same
// stored procedure called through bare ODBC calls on a connection opened with the same driver
// connection string. Each runs with an ASCII message and with a Korean one. The ratios of the
// two, printed at the end, are the figures: what the engine, the wrappers and the ADO layer add
// to a send, in calls per second and in client CPU time per call.
//
// Run it while no test run uses the SMS test database (both take port 2433).
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "database.h"
#include "sms_sender.h"
#include "text/cp949.h"

namespace {

using textwellcom::CSMSSender;

constexpr char kWhen[] = "200612251030";

// The messages, in code page 949 as the engine takes them.
std::string Message(const char* kind) {
  return std::strcmp(kind, "korean") == 0
             ? text::Utf8ToCp949("안녕하세요, 주문하신 상품이 오늘 발송되었습니다. 감사합니다.")
             : "Your order has been shipped today. Thank you.";
}

void SendMessage(benchmark::State& state, const char* kind) {
  const std::string message = Message(kind);
  CSMSSender sender;
  if (!sender.Connect("bench", "", "secret")) {
    state.SkipWithError(sender.Database().LastErrorText().c_str());
    return;
  }
  for (auto _ : state) {
    const std::string id = sender.SendMessage("0212345678", "01012345678", message, kWhen, 0);
    if (id.empty()) state.SkipWithError("SendMessage failed");
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(SendMessage, ascii, "ascii")->UseRealTime();
BENCHMARK_CAPTURE(SendMessage, korean, "korean")->UseRealTime();

// The reference call: one statement, the same twelve parameters bound by position in the usual
// order. A function of its own, so that a profiler can count one call of each kind.
[[gnu::noinline]] bool BareSend(SQLHDBC connection, std::string& message) {
  char texts[4][16] = {"bench", "secret", "0212345678", "01012345678"};
  int32_t numbers[6] = {2006, 12, 25, 10, 30, 0};
  char messageId[21];
  SQLLEN lengths[12];
  SQLHSTMT statement;
  SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement);
  for (int i = 0; i < 4; ++i) {
    lengths[i] = static_cast<SQLLEN>(std::strlen(texts[i]));
    SQLBindParameter(statement, i + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, texts[i],
                     sizeof texts[i], &lengths[i]);
  }
  lengths[4] = static_cast<SQLLEN>(message.size());
  SQLBindParameter(statement, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 200, 0, message.data(),
                   lengths[4], &lengths[4]);
  for (int i = 0; i < 6; ++i) {
    lengths[5 + i] = 0;
    SQLBindParameter(statement, 6 + i, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                     &numbers[i], 0, &lengths[5 + i]);
  }
  SQLBindParameter(statement, 12, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, messageId,
                   sizeof messageId, &lengths[11]);
  const SQLRETURN rc = SQLExecDirect(
      statement,
      reinterpret_cast<SQLCHAR*>(
          const_cast<char*>("{call SMS.SMS_SendMessage5(?,?,?,?,?,?,?,?,?,?,?,?)}")),
      SQL_NTS);
  while (SQLMoreResults(statement) != SQL_NO_DATA) {
  }
  benchmark::DoNotOptimize(messageId);
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  return SQL_SUCCEEDED(rc);
}

// The reference, on a connection opened with the driver connection string that the module
// gives the driver.
void BareOdbc(benchmark::State& state, const char* kind) {
  std::string message = Message(kind);
  SQLHENV environment;
  SQLHDBC connection;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment);
  SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                0);
  SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection);
  const std::string text = "DRIVER={" SQLOLEDB_ODBC_DRIVER
                           "};SERVER=127.0.0.1;PORT=2433;DATABASE=SMS;UID=SMSUser;"
                           "PWD=tulipmoss7;TDS_Version=7.1;ClientCharset=CP949;"
                           "ConnSettings=SET client_encoding TO 'UHC';";
  if (!SQL_SUCCEEDED(SQLDriverConnect(connection, nullptr,
                                      reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                      SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    state.SkipWithError("SQLDriverConnect failed");
  } else {
    for (auto _ : state) {
      if (!BareSend(connection, message)) state.SkipWithError("SQLExecDirect failed");
    }
    SQLDisconnect(connection);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, connection);
  SQLFreeHandle(SQL_HANDLE_ENV, environment);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BareOdbc, ascii, "ascii")->UseRealTime();
BENCHMARK_CAPTURE(BareOdbc, korean, "korean")->UseRealTime();

// Keeps each benchmark's real and CPU time per call (the median when repeated) to print the
// ratios after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;  // "SendMessage/ascii"
      if (run.run_type == Run::RT_Iteration) {
        times_[name].push_back({run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()});
      } else if (run.aggregate_name == "median") {
        medians_[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      }
    }
  }

  void PrintRatios() {
    std::printf("\nSendMessage against bare ODBC:\n");
    for (const char* kind : {"ascii", "korean"}) {
      const Times ours = Median(std::string("SendMessage/") + kind);
      const Times bare = Median(std::string("BareOdbc/") + kind);
      if (ours.real > 0 && bare.real > 0) {
        std::printf("  %-7s calls per second %.3fx, client CPU per call %.3fx\n", kind,
                    bare.real / ours.real, ours.cpu / bare.cpu);
      }
    }
  }

 private:
  struct Times {
    double real = 0, cpu = 0;
  };

  Times Median(const std::string& name) {
    if (const auto it = medians_.find(name); it != medians_.end()) return it->second;
    std::vector<Times>& times = times_[name];
    if (times.empty()) return {};
    std::sort(times.begin(), times.end(),
              [](const Times& a, const Times& b) { return a.real < b.real; });
    return times[times.size() / 2];
  }

  std::map<std::string, std::vector<Times>> times_;
  std::map<std::string, Times> medians_;
};

bool Database(const char* action) {
  const std::string command = std::string(SMS_DATABASE_SCRIPT) + " " + action;
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("ODBCSYSINI", ODBC_INI_DIR, 1);
  unsetenv("PGCLIENTENCODING");
  if (!Database("start")) {
    std::fprintf(stderr, "sms_bench: the SMS test database did not start\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return Database("stop") ? 0 : 1;
}
