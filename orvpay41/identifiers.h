// Time stamps, transaction identifiers and the host's address.
#pragma once

#include <string>
#include <string_view>

#include "sys/sys.h"

namespace orv {

// 1: "YYYYMMDDhhmmssmmm" (transaction identifier), 2: "YYYY:MM:DD-hh:mm:ss:mmm" (log lines),
// 3: "YYMMDD" (log file name), 4: "YYYYMMDDhhmmss" (approval journal records).
enum class StampFormat { Tid = 1, LogLine = 2, FileDate = 3, JournalRecord = 4 };

std::string GetTimeStamp(StampFormat format);
std::string FormatTimeStamp(StampFormat format, const sys::LocalTime& time);

// Builds into `tid` the 40-character transaction identifier from `pgid`, `mid`, the time
// stamp and the last three digits of the handle. Returns 1, or 0 when it is shorter than 40
// characters (the short text stays in `tid`).
//
// No two calls make the same stamp and digits, in this process nor in any other that passes
// the same `moduleDirectory`: they share log/ORVtid.map there, the last stamp each three
// digits were used with, and a call that would repeat one waits for the next millisecond. (Web
// server workers number their handles each on their own: two paying in one millisecond with
// handles ending alike would otherwise make one TID for two payments.) Without that file, as
// with an empty `moduleDirectory`, only this process's calls are kept apart.
int MakeTid(std::string_view pgid, std::string_view mid, int handle, std::string& tid,
            const std::string& moduleDirectory = {});

// The host's IPv4 address as text; never fails: "127.0.0.2" when the host name cannot be
// read, "127.0.0.3" when it is empty, "127.0.0.4" when it resolves to no address.
std::string GetHostIpAddress();

}  // namespace orv
