// TransactionLog: the daily log file of one action type and merchant, shared by every
// transaction that runs them. One TransactionLog per Transaction, used by its thread only;
// many of them append to the same file at once, each line landing whole and on disk before
// Write returns; concurrent writers share their flushes (sys::AppendFile), those of other
// processes too, through the flush table of the server's user (kFlushTable). The file is made
// readable by its owner and group only; a symbolic or hard link in its place fails the open.
// Every record is one line: a control byte in a message is written as an escape (Escaped),
// whatever value it came from, so no value can end a line or start one of its own. The only
// line breaks inside a record are the fixed LFs of the END line.
#pragma once

#include <string>
#include <string_view>

#include "sys/append_file.h"

namespace orv {

enum class LogLevel { Info = 1, Debug = 2, Error = 3, DebugAlways = 4 };

class TransactionLog {
 public:
  // Returns 1 when the file is open, 0 when not. Never creates directories.
  int Open(const std::string& path, int handle);
  // Returns 1 when the line was written or a Debug line was skipped, 0 when writing failed
  // (also when the log is not open). The message is written Escaped.
  int Write(LogLevel level, std::string_view message);
  // The Info line that ends a run: "END <type> <message> " and three bare LFs, the type and
  // message Escaped. Returns as Write does.
  int WriteEnd(std::string_view type, std::string_view message);
  void Close() { file_.Close(); }
  bool IsOpen() const { return file_.IsOpen(); }
  void SetDebugSwitch(int debugSwitch) { debugSwitch_ = debugSwitch; }

 private:
  sys::AppendFile file_;
  // Writes `message` as it is, with the level word, stamp and handle before it.
  int WriteLine(LogLevel level, std::string_view message);

  int handle_ = 0;
  int debugSwitch_ = 0;
};

// "<module directory>log/ORV<type>_<mid>_<YYMMDD>.log", or "" when type is empty or type or
// mid could lead outside the log directory. An empty mid gives "ORV<type>__<YYMMDD>.log".
std::string TransactionLogPath(const std::string& moduleDirectory, const std::string& type,
                               const std::string& mid);

// The same for the day `date` (YYMMDD), which must be safe as a part of a file name.
std::string TransactionLogPathOn(const std::string& moduleDirectory, const std::string& type,
                                 const std::string& mid, const std::string& date);

// The flush table that the logs and the journal share with every process of the same user
// (/dev/shm/ORVflush.<layout>.<user id>): out of log/, where clean-ups truncate and delete.
inline constexpr char kFlushTable[] = "ORVflush";

// `text` with every control byte (base::IsControlByte) written as "\r", "\n", "\t" or "\xNN"
// (two upper-case hexadecimal digits); every other byte as it is.
std::string Escaped(std::string_view text);

// One formatted line without its CR LF: level word, stamp, 8-digit handle, message.
std::string FormatLogLine(LogLevel level, std::string_view stamp, int handle,
                          std::string_view message);

// A payment whose withdrawal recovery tried, named by the day log its run wrote to.
struct RecoveredPayment {
  std::string type, mid, date;  // date: YYMMDD of the payment's run
  std::string tid;
  int code = 0;       // the network cancel's outcome, a SendNetCancelOnce code
  std::string cause;  // why it was withdrawn, and where a cancel failed
};

// Appends recovery's outcome to the payment's day log in `moduleDirectory` (ending in "/"), so
// that the log tells the whole story: daylog::kRecovery with the TID and the cause, then the network
// cancel's step (Info when delivered, Error when not), written as the module writes its lines,
// under daylog::kRecoveryHandle. Creates the file when the day has none. False when the lines are not
// on disk.
bool LogRecovery(const std::string& moduleDirectory, const RecoveredPayment& payment);

}  // namespace orv
