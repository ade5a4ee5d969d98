#include "identifiers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "format.h"
#include "sys/shared.h"

namespace orv {

namespace {

// The gateway and merchant IDs together: with them, the stamp and three digits fill the TID.
constexpr size_t kIdsLength = 20;

// A stamp is the local date and time read as if it were UTC, in milliseconds: one number per
// date and time shown, whatever the zone does. The last is 9999-12-31 23:59:59.999, the last
// a four-digit year can show.
constexpr int64_t kLastStamp = 253'402'300'799'999;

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

sys::LocalTime LocalTimeOfStamp(int64_t stamp) {
  const time_t seconds = static_cast<time_t>(stamp / 1000);
  tm fields{};
  gmtime_r(&seconds, &fields);
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
          fields.tm_min,         fields.tm_sec,     static_cast<int>(stamp % 1000)};
}

bool IsStamp(int64_t value) { return value >= 0 && value <= kLastStamp; }

// log/ORVtid.map: the layout's mark, then per last three handle digits the last stamp used
// with them (native byte order; it never leaves the machine).
constexpr char kTableMark[16] = "TID stamps, v2";
constexpr size_t kSlots = 1000;
constexpr off_t kSlotsAt = sizeof kTableMark;
constexpr size_t kTableBytes = kSlotsAt + kSlots * sizeof(int64_t);
// A process stopped while it holds the table's lock keeps it: payments wait this long, then
// fail (9401) rather than hang.
constexpr int64_t kTableLockBoundMs = 2000;

// The floor of a module folder: per last three digits, the highest stamp any process of this
// user has used or read there since the machine started. It lives in shared memory, out of
// log/, so that a table there that is emptied, deleted or replaced is made again from it with
// nothing lost.
struct Floor {
  char mark[16];
  std::atomic<int64_t> stamps[kSlots];
};
constexpr char kFloorMark[16] = "TID floor, v1";

void PrepareFloor(void* memory) {
  if (std::memcmp(static_cast<Floor*>(memory)->mark, kFloorMark, sizeof kFloorMark) == 0) return;
  auto* floor = new (memory) Floor;
  for (std::atomic<int64_t>& stamp : floor->stamps) stamp.store(0);
  std::memcpy(floor->mark, kFloorMark, sizeof kFloorMark);
}

// "ORVtid.1.<FNV-1a of the folder's path, hexadecimal>": one name per folder, the same in
// every program.
std::string FloorName(const std::string& moduleDirectory) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : moduleDirectory) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return Format("ORVtid.1.%016llx", static_cast<unsigned long long>(hash));
}

// The floor of `moduleDirectory`, mapped for the life of the process; nullptr when it cannot be
// had, which the error log is told.
Floor* SharedFloorOf(const std::string& moduleDirectory) {
  std::string problem;
  void* shared = sys::MapSharedMemory(FloorName(moduleDirectory), sizeof(Floor), PrepareFloor,
                                      problem);
  if (shared) return std::launder(static_cast<Floor*>(shared));
  sys::WriteErrorLine("orvpay41: TID stamps of " + moduleDirectory +
                      " kept by this process alone: " + problem);
  return nullptr;
}

void Raise(std::atomic<int64_t>& stamp, int64_t to) {
  int64_t seen = stamp.load();
  while (seen < to && !stamp.compare_exchange_weak(seen, to)) {
  }
}

// The last stamps of one module folder: the table that every process paying through it shares
// (any user's). Each stamp is also put in the floor, from which a table that is not one any
// more is made again. Without a folder, the floor alone. Thread-safe.
class StampTable {
 public:
  explicit StampTable(const std::string& moduleDirectory)
      : floor_(SharedFloorOf(moduleDirectory)) {
    if (!floor_) {
      own_ = std::make_unique<Floor>();
      PrepareFloor(own_.get());
      floor_ = own_.get();
    }
    if (moduleDirectory.empty()) return;
    path_ = moduleDirectory + "log/ORVtid.map";
    file_.emplace(path_);
  }

  // A stamp later than `now` or than every stamp used before with `slot`: `now` unless the
  // clock stands at or behind the last one (set back, or many in one millisecond), then the
  // last one and a millisecond, which never waits. nullopt with the reason when none can be
  // had.
  std::optional<int64_t> Claim(size_t slot, int64_t now, std::string& problem) {
    std::lock_guard lock(mutex_);
    std::optional<Held> held;
    int64_t last = 0;
    if (file_) {
      std::string left;
      problem = file_->Lock(kTableLockBoundMs, kTableBytes, left);
      if (!problem.empty()) return Refused(problem);
      held.emplace(*file_);
      Keep(left);
      const std::optional<int64_t> stored = Stored(slot, problem);
      if (!stored) return Refused(problem);
      last = *stored;
    }
    const int64_t stamp = std::max({now, last + 1, floor_->stamps[slot].load() + 1});
    if (!IsStamp(stamp)) {
      problem = "no stamp left before the year 10000";
      return std::nullopt;
    }
    if (file_ && !file_->Write(kSlotsAt + slot * sizeof stamp, &stamp, sizeof stamp)) {
      problem = path_ + " cannot be written: " + std::strerror(errno);
      return Refused(problem);
    }
    Raise(floor_->stamps[slot], stamp);
    return stamp;
  }

 private:
  struct Held {
    explicit Held(sys::SharedFile& file) : file(file) {}
    ~Held() { file.Unlock(); }
    sys::SharedFile& file;
  };

  // A table that cannot be used is the operator's to mend: the web server's error log says so.
  static std::nullopt_t Refused(const std::string& problem) {
    sys::WriteErrorLine("orvpay41: no TID made: " + problem);
    return std::nullopt;
  }

  // Holding the file: the slot's stamp. A file that is not a table (emptied, garbage in its
  // place, an older layout) is made again from the floor, which the error log is told.
  std::optional<int64_t> Stored(size_t slot, std::string& problem) {
    char mark[sizeof kTableMark];
    int64_t stored = 0;
    if (!file_->Read(0, mark, sizeof mark) ||
        !file_->Read(kSlotsAt + slot * sizeof stored, &stored, sizeof stored)) {
      problem = path_ + " cannot be read: " + std::strerror(errno);
      return std::nullopt;
    }
    if (std::memcmp(mark, kTableMark, sizeof mark) == 0 && IsStamp(stored)) return stored;
    // A new file, or one emptied by a clean-up, is made silently; anything else is news.
    if (std::any_of(std::begin(mark), std::end(mark), [](char c) { return c != 0; }) ||
        stored != 0)
      sys::WriteErrorLine("orvpay41: " + path_ +
                          " was not a TID table (another file in its place): made again from "
                          "the stamps of this server");
    std::string image(kTableMark, sizeof kTableMark);
    for (const std::atomic<int64_t>& stamp : floor_->stamps) {
      const int64_t value = stamp.load();
      image.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    if (!file_->Write(0, image.data(), image.size()) || !file_->Resize(kTableBytes)) {
      problem = path_ + " cannot be written: " + std::strerror(errno);
      return std::nullopt;
    }
    return floor_->stamps[slot].load();
  }

  // The stamps of a table the name has left (deleted, replaced) join the floor.
  void Keep(const std::string& image) {
    if (image.size() != kTableBytes ||
        image.compare(0, sizeof kTableMark, kTableMark, sizeof kTableMark) != 0)
      return;
    for (size_t slot = 0; slot < kSlots; ++slot) {
      int64_t stamp = 0;
      std::memcpy(&stamp, image.data() + kSlotsAt + slot * sizeof stamp, sizeof stamp);
      if (IsStamp(stamp)) Raise(floor_->stamps[slot], stamp);
    }
  }

  std::mutex mutex_;
  std::unique_ptr<Floor> own_;
  Floor* floor_;
  std::string path_;
  std::optional<sys::SharedFile> file_;
};

// The table of `moduleDirectory`, made once per process and kept for its life.
StampTable& StampsOf(const std::string& moduleDirectory) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<StampTable>> tables;
  std::lock_guard lock(mutex);
  std::unique_ptr<StampTable>& table = tables[moduleDirectory];
  if (!table) table = std::make_unique<StampTable>(moduleDirectory);
  return *table;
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
            std::string& problem, const std::string& moduleDirectory) {
  if (pgid.size() + mid.size() != kIdsLength) {
    problem = Format("pgid %zu + mid %zu characters, not 20", pgid.size(), mid.size());
    return 0;
  }
  const std::string digits = std::to_string(handle);
  if (digits.size() < 3) {
    problem = "handle " + digits + " has fewer than three digits";
    return 0;
  }
  const std::optional<int64_t> stamp = StampsOf(moduleDirectory).Claim(
      static_cast<size_t>((handle % 1000 + 1000) % 1000), Milliseconds(sys::Now()), problem);
  if (!stamp) return 0;
  tid.assign(pgid)
      .append(mid)
      .append(FormatTimeStamp(StampFormat::Tid, LocalTimeOfStamp(*stamp)))
      .append(digits, digits.size() - 3);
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
