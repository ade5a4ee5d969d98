// The day log's lines as the module writes them and the tools read them: the file name, the
// layout of a line, and the fixed step texts that tell what happened to a transaction.
// Every line is "<level word> [<stamp>] <<handle, 8 digits>> <message>" and CR LF; the lines
// of one run share its handle, START opens a run and END closes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::daylog {

// Level words, five characters each so that the stamp stands in one column.
inline constexpr std::string_view kInfoWord = "INFO ";
inline constexpr std::string_view kErrorWord = "ERROR";
inline constexpr std::string_view kDebugWord = "DEBUG";

// Steps, each a whole message or, where it ends in a blank or an opening bracket, the start of
// one.
inline constexpr std::string_view kStart = "START ";
inline constexpr std::string_view kEnd = "END ";
inline constexpr std::string_view kMakeTidOk = "MAKE TID OK ";
inline constexpr std::string_view kParseOk = "PARSE OK";
inline constexpr std::string_view kWaitAck = "WAIT ACK INVOKING";
inline constexpr std::string_view kAckStarting = "ACK STARTING";
inline constexpr std::string_view kAckChecksumOk = "ACK CHECKSUM OK";
inline constexpr std::string_view kNetCancelOk = "NET CANCEL OK(";
inline constexpr std::string_view kNetCancelFail = "NET CANCEL FAIL(RTV:";
inline constexpr std::string_view kNetCancelPending = "NET CANCEL PENDING (TID:";
inline constexpr std::string_view kNetCancelLost = "NET CANCEL LOST (TID:";
// The line a debug dump gives the TID a script set (cancel, confirm, capture).
inline constexpr std::string_view kDumpTid = "TID:";
// Recovery's first line for one TID, followed by the TID and, in brackets, the cause; its
// network cancel step follows under the same handle.
inline constexpr std::string_view kRecovery = "RECOVERY TID ";
// The handle of recovery's lines: no transaction is given 0.
inline constexpr int kRecoveryHandle = 0;

// The step a network cancel's outcome is logged with (a SendNetCancelOnce code):
// "NET CANCEL OK(CANCELED)", "NET CANCEL OK(NO_SUCH_TRANSACTION)" or "NET CANCEL FAIL(RTV:%d)".
std::string NetCancelStep(int code);

// One line without its CR LF.
std::string FormatLine(std::string_view levelWord, std::string_view stamp, int handle,
                       std::string_view message);

// The parts of a line (its CR LF taken off); nullopt when it does not have the layout, as the
// bare LFs that end an END line.
struct Line {
  std::string_view level, stamp;
  int handle = 0;
  std::string_view message;
};
std::optional<Line> ParseLine(std::string_view line);

// "ORV<type>_<mid>_<YYMMDD>.log". The merchant ID may hold "_", the type does not.
std::string FileName(std::string_view type, std::string_view mid, std::string_view date);
struct FileNameParts {
  std::string type, mid, date;
};
std::optional<FileNameParts> ParseFileName(std::string_view name);

}  // namespace orv::daylog
