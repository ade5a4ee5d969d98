#include "identifiers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>

#include "format.h"

namespace orv {

namespace {

constexpr size_t kTidLength = 40;

// Per last three handle digits, the last stamp used with them, in milliseconds of local time.
constexpr size_t kTidSlots = 1000;
constexpr size_t kTidTableBytes = kTidSlots * sizeof(int64_t);

int64_t* MapSharedTable(const std::string& path) {
  struct stat status{};
  const sys::Descriptor file(sys::OpenSoleFile(path, O_RDWR, status));
  if (file.Get() < 0) return nullptr;
  // Every process grows it to the same size: the first one's zeros are everyone's.
  if (status.st_size < static_cast<off_t>(kTidTableBytes) &&
      ftruncate(file.Get(), kTidTableBytes) != 0)
    return nullptr;
  void* table =
      mmap(nullptr, kTidTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
  return table == MAP_FAILED ? nullptr : static_cast<int64_t*>(table);
}

// The table of `moduleDirectory`, mapped once per process and kept for its life; this
// process's own when the file cannot be used.
int64_t* TidTable(const std::string& moduleDirectory) {
  static std::mutex mutex;
  static std::map<std::string, int64_t*> tables;
  static int64_t own[kTidSlots] = {};
  std::lock_guard lock(mutex);
  int64_t*& table = tables[moduleDirectory];
  if (!table && !moduleDirectory.empty())
    table = MapSharedTable(moduleDirectory + "log/ORVtid.map");
  if (!table) table = own;
  return table;
}

// The local time as milliseconds on a line, for comparing stamps.
int64_t Milliseconds(const sys::LocalTime& t) {
  tm fields{};
  fields.tm_year = t.year - 1900;
  fields.tm_mon = t.month - 1;
  fields.tm_mday = t.day;
  fields.tm_hour = t.hour;
  fields.tm_min = t.minute;
  fields.tm_sec = t.second;
  return int64_t{timegm(&fields)} * 1000 + t.millisecond;
}

// The time stamp for a TID ending in the digits of `handle`, never one already used with them.
std::string ClaimTidStamp(int handle, const std::string& moduleDirectory) {
  std::atomic_ref<int64_t> last(TidTable(moduleDirectory)[(handle % 1000 + 1000) % 1000]);
  for (;;) {
    int64_t seen = last.load();
    // Read after the slot, so that a reading the slot has since passed never wins below.
    const sys::LocalTime now = sys::Now();
    const int64_t stamp = Milliseconds(now);
    // A clock set back by more than two seconds is taken as it is rather than waited out.
    if (stamp > seen || seen - stamp > 2000) {
      if (last.compare_exchange_strong(seen, stamp)) return FormatTimeStamp(StampFormat::Tid, now);
      continue;
    }
    const timespec pause{0, 200'000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

std::string FormatTimeStamp(StampFormat format, const sys::LocalTime& t) {
  switch (format) {
    case StampFormat::Tid:
      return Format("%d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day, t.hour, t.minute,
                    t.second, t.millisecond);
    case StampFormat::LogLine:
      return Format("%d:%02d:%02d-%02d:%02d:%02d:%03d", t.year, t.month, t.day, t.hour,
                    t.minute, t.second, t.millisecond);
    case StampFormat::FileDate:
      return Format("%02d%02d%02d", t.year % 100, t.month, t.day);
    case StampFormat::JournalRecord:
      return Format("%d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                    t.second);
  }
  return {};
}

std::string GetTimeStamp(StampFormat format) { return FormatTimeStamp(format, sys::Now()); }

int MakeTid(std::string_view pgid, std::string_view mid, int handle, std::string& tid,
            const std::string& moduleDirectory) {
  const std::string digits = std::to_string(handle);
  const std::string_view last3 =
      std::string_view(digits).substr(digits.size() > 3 ? digits.size() - 3 : 0);
  tid.assign(pgid).append(mid).append(ClaimTidStamp(handle, moduleDirectory)).append(last3);
  if (tid.size() < kTidLength) return 0;
  tid.resize(kTidLength);
  return 1;
}

std::string GetHostIpAddress() {
  const std::optional<std::string> name = sys::HostName();
  if (!name) return "127.0.0.2";
  if (name->empty()) return "127.0.0.3";
  const std::string address = sys::Ipv4AddressOf(*name);
  return address.empty() ? "127.0.0.4" : address;
}

}  // namespace orv
