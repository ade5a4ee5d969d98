/*
 * Builds day-log paths and formatted lines, and appends transaction records through
 * sys::AppendFile. Write escapes the message and skips Debug lines while the debug switch is 0.
 * WriteEnd adds the END marker. Both go through WriteLine, which puts the level word, stamp and
 * handle before the message and CR LF after it. Open must come first: it records the handle even
 * when it opens nothing. LogRecovery opens the day log of a payment's own date and appends two
 * lines to it.
 */
#include "log.h"

#include "base/base.h"
#include "day_log.h"
#include "identifiers.h"
#include "net_cancel.h"

namespace orv {

namespace {

// DebugAlways shares the Debug word. It differs only in that Write never skips it.
std::string_view LevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return daylog::kInfoWord;
    case LogLevel::Error: return daylog::kErrorWord;
    case LogLevel::Debug:
    case LogLevel::DebugAlways: return daylog::kDebugWord;
  }
  // Reached only for a value outside the enum's four.
  return daylog::kDebugWord;
}

}  // namespace

std::string TransactionLogPath(const std::string& moduleDirectory, const std::string& type,
                               const std::string& mid) {
  return TransactionLogPathOn(moduleDirectory, type, mid, GetTimeStamp(StampFormat::FileDate));
}

std::string TransactionLogPathOn(const std::string& moduleDirectory, const std::string& type,
                                 const std::string& mid, const std::string& date) {
  // type and mid become parts of a file name: nothing may climb out of the log directory or
  // cut the name short. An empty mid still names a file, so that the field check can report it.
  if (type.empty() || !base::IsSafePathPart(type) || !base::IsSafePathPart(mid) ||
      !base::IsSafePathPart(date))
    return {};
  return moduleDirectory + "log/" + daylog::FileName(type, mid, date);
}

std::string FormatLogLine(LogLevel level, std::string_view stamp, int handle,
                          std::string_view message) {
  return daylog::FormatLine(LevelWord(level), stamp, handle, message);
}


// An empty path, which TransactionLogPathOn gives for an unsafe part, returns 0 without touching
// any file. Later writes then fail.
int TransactionLog::Open(const std::string& path, int handle) {
  handle_ = handle;
  if (path.empty()) return 0;
  return file_.Open(path, kFlushTable) ? 1 : 0;
}

// The reserve is a lower bound, since escapes only grow the text. For example, "a\nb" (3 bytes)
// becomes the 4 bytes a, backslash, n, b, and byte 0x1B becomes the 4 characters "\x1B".
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (!base::IsControlByte(c)) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += base::Format("\\x%02X", static_cast<unsigned char>(c));
    }
  }
  return out;
}

int TransactionLog::Write(LogLevel level, std::string_view message) {
  // A skipped Debug line still returns 1, so callers cannot tell it from a written one.
  if (level == LogLevel::Debug && debugSwitch_ == 0) return 1;
  return WriteLine(level, Escaped(message));
}

int TransactionLog::WriteEnd(std::string_view type, std::string_view message) {
  // Type and message are escaped on their own. The trailing LFs are added after escaping, so they
  // stay raw line breaks.
  return WriteLine(LogLevel::Info, std::string(daylog::kEnd) + Escaped(type) + " " +
                                       Escaped(message) + " \n\n\n");
}

int TransactionLog::WriteLine(LogLevel level, std::string_view message) {
  std::string line = FormatLogLine(level, GetTimeStamp(StampFormat::LogLine), handle_, message);
  // Added after escaping, so this CR LF is the record's only line end apart from the END line's
  // LFs.
  line += "\r\n";
  return file_.Append(line) ? 1 : 0;
}

// Uses payment.date rather than today's date, so the lines land in the log of the day the payment
// ran. An unsafe type, mid or date gives an empty path and false. Because of &&, the cancel step
// is written only after the first line succeeds.
bool LogRecovery(const std::string& moduleDirectory, const RecoveredPayment& payment) {
  TransactionLog log;
  if (log.Open(TransactionLogPathOn(moduleDirectory, payment.type, payment.mid, payment.date),
               daylog::kRecoveryHandle) == 0)
    return false;
  return log.Write(LogLevel::Info,
                   std::string(daylog::kRecovery) + payment.tid + " (" + payment.cause + ")") &&
         log.Write(IsDelivered(payment.code) ? LogLevel::Info : LogLevel::Error,
                   daylog::NetCancelStep(payment.code));
}

}  // namespace orv
