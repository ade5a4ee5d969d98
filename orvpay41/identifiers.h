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

// Builds into `tid` the 40-character transaction identifier: `pgid`, `mid`, the time stamp and
// the last three digits of the handle. Returns 1; 0 with `tid` untouched and the reason in
// `problem` when `pgid` and `mid` are not 20 characters together (a TID cut short of its
// stamp would repeat), when the handle has fewer than three digits, or when no stamp can be
// had (the table below cannot be used).
//
// A stamp never repeats with the same three digits, nor goes back, in this process or any other
// that passes the same `moduleDirectory`: they share log/ORVtid.map there, the last stamp each
// three digits were used with (web server workers number their handles each on their own).
// When the clock stands at or behind that stamp (set back by NTP or by hand, or many payments
// in one millisecond) the stamp is carried forward a millisecond past it, still a valid date
// and time, instead of waiting: no call ever waits for the clock. The table is read and
// written in place under a lock (waited for at most two seconds), never mapped. Every stamp
// used or read also goes into shared memory of the folder and the server's user
// (/dev/shm/ORVtid.1.<hash of the folder>.<uid>), from which a table that is emptied, deleted, replaced or filled with something else is made
// again. A table that cannot be opened (a symbolic link, another user's, a directory) or stays
// locked fails the call, with a line in the web server's error log. Without a
// `moduleDirectory`, the shared memory alone keeps the calls apart.
int MakeTid(std::string_view pgid, std::string_view mid, int handle, std::string& tid,
            std::string& problem, const std::string& moduleDirectory = {});

// The host's IPv4 address as text; never fails: "127.0.0.2" when the host name cannot be
// read, "127.0.0.3" when it is empty, "127.0.0.4" when it resolves to no address.
std::string GetHostIpAddress();

}  // namespace orv
