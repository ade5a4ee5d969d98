#include "journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/base.h"
#include "day_log.h"
#include "gateway_configuration.h"
#include "identifiers.h"
#include "log.h"
#include "security.h"
#include "sys/append_file.h"
#include "sys/sys.h"
#include "text.h"

namespace orv {

namespace {

constexpr std::string_view kHold = "HOLD";
constexpr std::string_view kAcked = "ACKED";
constexpr std::string_view kEnded = "ENDED";
constexpr std::string_view kPending = "PENDING";
constexpr std::string_view kSent = "SENT";
constexpr std::string_view kWithdraw = "WITHDRAW";
constexpr std::string_view kNoAddress = "-";
constexpr std::string_view kCheckMark = "\t#";
constexpr size_t kCheckDigits = 8;

// ---- Record text --------------------------------------------------------------------------

std::string Stamp(std::time_t when) {
  return FormatTimeStamp(StampFormat::JournalRecord, sys::LocalTimeOf(when, 0));
}

// Every record carries a stamp, and mktime is slow: the start of the last hour asked for is
// kept, the minutes and seconds added to it.
int64_t EpochOfStamp(std::string_view stamp) {
  if (stamp.size() != 14 ||
      !std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  const auto number = [stamp](size_t at, size_t digits) {
    int value = 0;
    for (size_t i = at; i < at + digits; ++i) value = value * 10 + (stamp[i] - '0');
    return value;
  };
  thread_local std::string hourStamp;
  thread_local int64_t hourStart = 0;
  if (stamp.substr(0, 10) != hourStamp) {
    std::tm local{};
    local.tm_year = number(0, 4) - 1900;
    local.tm_mon = number(4, 2) - 1;
    local.tm_mday = number(6, 2);
    local.tm_hour = number(8, 2);
    local.tm_isdst = -1;
    hourStart = std::mktime(&local);
    hourStamp = stamp.substr(0, 10);
  }
  return hourStart + number(10, 2) * 60 + number(12, 2);
}

uint32_t Fnv1a(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

}  // namespace

// A TID or an address comes from the gateway or the script: no byte of it may end the field or
// the line, or forge a record of its own.
std::string JournalText(std::string_view text) {
  if (text.empty()) return std::string(kNoAddress);
  std::string escaped;
  for (const char c : text) {
    if (base::IsControlByte(c) || c == ' ' || c == '%' || text == kNoAddress) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

namespace {

std::string Unescape(std::string_view text) {
  if (text == kNoAddress) return {};
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    const int high = i + 2 < text.size() && text[i] == '%' ? base::HexDigit(text[i + 1]) : -1;
    const int low = high >= 0 ? base::HexDigit(text[i + 2]) : -1;
    if (low >= 0) {
      plain += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

std::string Sealed(std::string_view record) {
  char check[16];
  std::snprintf(check, sizeof check, "%08x", Fnv1a(record));
  return "\n" + std::string(record) + std::string(kCheckMark) + check + "\n";
}

std::string Base64Line(const std::string& message) {
  std::string text = Base64Encode(message);
  std::erase(text, '\n');
  return text;
}

// "<word> <stamp of now> <rest>", `rest` already in the journal's text.
std::string Record(std::string_view word, std::string_view rest) {
  return std::string(word) + '\t' + Stamp(std::time(nullptr)) + '\t' + std::string(rest);
}

std::string OriginFields(const PaymentOrigin& origin) {
  return JournalText(origin.type) + '\t' + JournalText(origin.mid) + '\t' +
         JournalText(origin.date);
}

std::string CancelFields(const NetCancel& cancel) {
  return std::to_string(static_cast<int>(cancel.kind)) + '\t' + (cancel.testMode ? "1" : "0") +
         '\t' + JournalText(cancel.spgip) + '\t' + Base64Line(cancel.message) + '\t' +
         JournalText(cancel.tid);
}

// ---- The file -----------------------------------------------------------------------------

// The journal file this process appends to, kept open from record to record. Before each
// record it checks, under a shared lock of the file, that the journal's name still leads to
// the open file (a regular file with one link): when not (recovery sealed it, the
// directory changed, something was planted in its place), it opens the name again, with the
// rules of the first open. Thread-safe; records of several threads are written in parallel
// and share their flushes.
class JournalFile {
 public:
  // With `beforeBootMs`, writes only while the boot clock, read under the file's lock, is
  // before it.
  AckRecord Append(const std::string& path, std::string_view bytes,
                   std::optional<int64_t> beforeBootMs, std::string* problem) {
    // Recovery may seal the file between the check and the lock: then the new file.
    for (int attempt = 0; attempt < 8; ++attempt) {
      {
        std::shared_lock open(fileMutex_);
        if (IsOpenAs(path)) {
          uint64_t ticket = 0;
          const AckRecord written = WriteIfCurrent(path, bytes, beforeBootMs, ticket, problem);
          if (written != AckRecord::Recorded) return written;
          if (ticket != 0) return Durable(ticket, problem) ? written : AckRecord::Failed;
        }
      }
      std::unique_lock reopen(fileMutex_);
      if (!Reopen(path, problem)) return AckRecord::Failed;
    }
    if (problem) *problem = "the file keeps being replaced";
    return AckRecord::Failed;
  }

 private:
  bool IsOpenAs(const std::string& path) const {
    return file_.IsOpen() && path_ == path && owner_ == ::getpid();
  }

  bool NamesOpenFile(const std::string& path) const {
    struct stat named {};
    return ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_nlink == 1 &&
           named.st_dev == device_ && named.st_ino == inode_;
  }

  // Writes `bytes` when `path` still names the open file and sets `ticket` (AwaitDurable's);
  // leaves it 0 when the name leads elsewhere. The file's shared lock is let go once the
  // bytes are in it: sealed, the file keeps them, and recovery, which decides under the
  // exclusive lock, reads them.
  AckRecord WriteIfCurrent(const std::string& path, std::string_view bytes,
                           std::optional<int64_t> beforeBootMs, uint64_t& ticket,
                           std::string* problem) {
    if (!LockShared(problem)) return AckRecord::Failed;
    const bool current = NamesOpenFile(path);
    if (current && beforeBootMs && BootClock().ms >= *beforeBootMs) {
      UnlockShared();
      return AckRecord::TooLate;
    }
    const std::optional<uint64_t> written = current ? file_.Write(bytes) : std::nullopt;
    const int error = errno;
    UnlockShared();
    if (!current) return AckRecord::Recorded;
    if (!written) {
      if (problem) *problem = std::strerror(error != 0 ? error : EIO);
      return AckRecord::Failed;
    }
    ticket = *written;
    return AckRecord::Recorded;
  }

  bool Durable(uint64_t ticket, std::string* problem) {
    if (file_.AwaitDurable(ticket)) return true;
    if (problem) *problem = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }

  // flock locks belong to the open file, which this process's threads share: the first of
  // them takes the shared lock, the last lets it go.
  bool LockShared(std::string* problem) {
    std::lock_guard lock(lockMutex_);
    if (lockHolders_ == 0) {
      while (::flock(file_.Handle(), LOCK_SH) != 0) {
        if (errno != EINTR) {
          if (problem) *problem = std::strerror(errno);
          return false;
        }
      }
    }
    ++lockHolders_;
    return true;
  }

  void UnlockShared() {
    std::lock_guard lock(lockMutex_);
    if (--lockHolders_ == 0) ::flock(file_.Handle(), LOCK_UN);
  }

  // Under the exclusive lock: opens `path` unless another thread just did.
  bool Reopen(const std::string& path, std::string* problem) {
    if (IsOpenAs(path) && NamesOpenFile(path)) return true;
    errno = 0;
    struct stat opened {};
    if (!file_.Open(path, kFlushTable) || ::fstat(file_.Handle(), &opened) != 0) {
      if (problem) *problem = sys::OpenProblem(path, errno);
      file_.Close();
      return false;
    }
    path_ = path;
    owner_ = ::getpid();
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    return true;
  }

  std::shared_mutex fileMutex_;  // shared to write through file_, exclusive to open it
  std::mutex lockMutex_;         // guards lockHolders_ and the flock it stands for
  int lockHolders_ = 0;
  sys::AppendFile file_;
  std::string path_;
  pid_t owner_ = 0;  // a child made by fork shares the open file, and so its lock: it opens its own
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

AckRecord AppendRecord(const std::string& moduleDirectory, std::string_view record,
                       std::optional<int64_t> beforeBootMs, std::string* problem) {
  static JournalFile journal;
  return journal.Append(JournalPath(moduleDirectory), Sealed(record), beforeBootMs, problem);
}

bool AppendRecord(const std::string& moduleDirectory, std::string_view record,
                  std::string* problem) {
  return AppendRecord(moduleDirectory, record, std::nullopt, problem) == AckRecord::Recorded;
}

// ---- Reading ------------------------------------------------------------------------------

// Splits at the first `count` tabs; the rest of the line is the last field.
std::vector<std::string_view> SplitFields(std::string_view line, size_t count) {
  std::vector<std::string_view> fields;
  for (size_t i = 0; i < count; ++i) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return {};
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
}

// The record without its check field; nullopt when the check fails. `checked` tells whether
// there was one: an earlier build's PENDING and SENT records have none.
std::optional<std::string_view> CheckedRecord(std::string_view line, bool& checked) {
  const size_t mark = line.rfind(kCheckMark);
  checked =
      mark != std::string_view::npos && line.size() == mark + kCheckMark.size() + kCheckDigits;
  if (!checked) return line;
  const std::string_view record = line.substr(0, mark);
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08x", Fnv1a(record));
  if (line.substr(mark + kCheckMark.size()) != expected) return std::nullopt;
  return record;
}

class JournalReader {
 public:
  // With `forgetFinal` an entry leaves once final, when nothing can change it any more: the
  // memory then follows the open entries, not the journal's history.
  explicit JournalReader(bool forgetFinal = false) : forgetFinal_(forgetFinal) {}

  // False for a damaged record.
  bool Read(std::string_view line) {
    bool checked = false;
    const std::optional<std::string_view> record = CheckedRecord(line, checked);
    if (!record) return false;
    if (!checked) return ReadUnchecked(*record);
    const auto f = SplitFields(*record, static_cast<size_t>(std::count(record->begin(), record->end(), '\t')));
    if (f.size() < 3) return false;
    const std::string tid = Unescape(f.back());
    if (f[0] == kHold && (f.size() == 11 || f.size() == 16)) return Hold(f, tid);
    if (f[0] == kPending && (f.size() == 7 || f.size() == 10)) {
      const bool withOrigin = f.size() == 10;
      const PaymentOrigin origin =
          withOrigin ? PaymentOrigin{Unescape(f[2]), Unescape(f[3]), Unescape(f[4])}
                     : PaymentOrigin{};
      const size_t at = withOrigin ? 5 : 2;
      return Pending(f[1], Cancel(f[at], f[at + 1], Unescape(f[at + 2]), f[at + 3], tid), origin);
    }
    if (f[0] == kSent && f.size() == 4) return Outcome(tid, f[1], f[2]);
    if ((f[0] == kAcked || f[0] == kEnded || f[0] == kWithdraw) && f.size() == 3)
      return Outcome(tid, f[1], f[0]);
    return false;
  }

  // The entry of `tid`, or nullptr (also once forgotten).
  const JournalEntry* Find(const std::string& tid) const {
    const auto found = index_.find(tid);
    return found == index_.end() ? nullptr : &journal.entries[found->second];
  }

  // The entries not final, in the order first recorded.
  std::vector<JournalEntry> OpenEntries() const {
    std::vector<size_t> order;
    for (size_t i = 0; i < journal.entries.size(); ++i)
      if (!journal.entries[i].IsFinal()) order.push_back(i);
    std::sort(order.begin(), order.end(),
              [this](size_t a, size_t b) { return sequence_[a] < sequence_[b]; });
    std::vector<JournalEntry> open;
    for (const size_t i : order) open.push_back(journal.entries[i]);
    return open;
  }

  Journal journal;

 private:
  // An earlier build's PENDING and SENT records carry the TID as it was, last so that it may
  // hold a tab.
  bool ReadUnchecked(std::string_view record) {
    if (record.starts_with(kPending)) {
      const auto f = SplitFields(record, 6);
      if (f.size() != 7 || f[0] != kPending) return false;
      const std::string spgip = f[4] != kNoAddress ? std::string(f[4]) : "";
      return Pending(f[1], Cancel(f[2], f[3], spgip, f[5], std::string(f[6])), {});
    }
    if (record.starts_with(kSent)) {
      const auto f = SplitFields(record, 3);
      if (f.size() != 4 || f[0] != kSent) return false;
      return Outcome(std::string(f[3]), f[1], f[2]);
    }
    return false;
  }

  JournalEntry& Entry(const std::string& tid) {
    const auto [it, added] = index_.try_emplace(tid, journal.entries.size());
    if (added) {
      journal.entries.emplace_back();
      journal.entries.back().tid = tid;
      sequence_.push_back(entriesMade_++);
    }
    return journal.entries[it->second];
  }

  void Forget(size_t index) {
    const size_t last = journal.entries.size() - 1;
    index_.erase(journal.entries[index].tid);
    if (index != last) {
      journal.entries[index] = std::move(journal.entries[last]);
      sequence_[index] = sequence_[last];
      index_[journal.entries[index].tid] = index;
    }
    journal.entries.pop_back();
    sequence_.pop_back();
  }

  static std::optional<NetCancel> Cancel(std::string_view kind, std::string_view test,
                                         std::string spgip, std::string_view message,
                                         std::string tid) {
    NetCancel cancel;
    const std::optional<int64_t> number = base::ParseDecimal(kind);
    if (!number || Base64Decode(message, cancel.message) != 1) return std::nullopt;
    cancel.kind = static_cast<ConnectionKind>(*number);
    cancel.testMode = test == "1" ? 1 : 0;
    cancel.spgip = std::move(spgip);
    cancel.tid = std::move(tid);
    return cancel;
  }

  // An earlier build's HOLD has 11 fields: no boot and no day log.
  bool Hold(const std::vector<std::string_view>& f, const std::string& tid) {
    const bool booted = f.size() == 16;
    const auto at = base::ParseDecimal(f[2]), pid = base::ParseDecimal(f[3]),
               start = base::ParseDecimal(f[4]), limit = base::ParseDecimal(f[5]);
    const std::optional<int64_t> bootMs = booted ? base::ParseDecimal(f[7]) : 0;
    const size_t c = booted ? 11 : 6;
    std::optional<NetCancel> cancel = Cancel(f[c], f[c + 1], Unescape(f[c + 2]), f[c + 3], tid);
    if (!at || !pid || !start || !limit || !bootMs || !cancel) return false;
    JournalEntry& entry = Entry(tid);
    entry.cancel = std::move(cancel);
    entry.holder = Holder{static_cast<int>(*pid), static_cast<uint64_t>(*start)};
    entry.heldAt = *at;
    entry.ackLimitSeconds = static_cast<int>(*limit);
    if (booted) {
      entry.bootId = Unescape(f[6]);
      entry.heldAtBootMs = *bootMs;
      entry.origin = {Unescape(f[8]), Unescape(f[9]), Unescape(f[10])};
    }
    entry.lastRecordAt = EpochOfStamp(f[1]);
    return true;
  }

  bool Pending(std::string_view stamp, std::optional<NetCancel> cancel, PaymentOrigin origin) {
    if (!cancel) return false;
    JournalEntry& entry = Entry(cancel->tid);
    entry.lastRecordAt = EpochOfStamp(stamp);
    if (entry.IsFinal()) return true;
    entry.cancel = std::move(cancel);
    if (entry.origin.type.empty()) entry.origin = std::move(origin);
    entry.standing = Standing::Undelivered;
    return true;
  }

  // ACKED, ENDED, WITHDRAW or a SENT outcome. An outcome of a TID never held or pending
  // stands for nothing to withdraw; once final, a TID stays final.
  bool Outcome(const std::string& tid, std::string_view stamp, std::string_view word) {
    const auto found = index_.find(tid);
    if (found == index_.end()) return true;
    JournalEntry& entry = journal.entries[found->second];
    entry.lastRecordAt = EpochOfStamp(stamp);
    if (entry.IsFinal()) return true;
    if (word == kAcked) {
      entry.standing = Standing::Acknowledged;
    } else if (word == kEnded) {
      entry.standing = Standing::Ended;
    } else if (word == kWithdraw) {
      entry.standing = Standing::Undelivered;
    } else if (word == "CANCELED" || word == "NO_SUCH_TRANSACTION") {
      entry.standing = Standing::Cancelled;
    } else if (word.starts_with("FAIL(") && word.ends_with(")")) {
      entry.standing = Standing::Undelivered;
      entry.lastFailure =
          static_cast<int>(base::ParseDecimal(word.substr(5, word.size() - 6)).value_or(0));
    } else {
      return false;
    }
    if (forgetFinal_ && entry.IsFinal()) Forget(found->second);
    return true;
  }

  const bool forgetFinal_;
  std::unordered_map<std::string, size_t> index_;
  // Beside journal.entries: the order each was first recorded in.
  std::vector<uint64_t> sequence_;
  uint64_t entriesMade_ = 0;
};

// ---- Recovery -----------------------------------------------------------------------------

// Opens a file of the journal for a reader: never through a link, never waiting on
// a FIFO. A missing file is no fault (-1 and ""); anything else that cannot be used is.
int OpenJournal(const std::string& path, int mode, std::string& fault) {
  const int fd = ::open(path.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
  if (fd < 0) {
    if (errno != ENOENT) fault = path + ": " + sys::OpenProblem(path, errno);
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    fault = path + ": it is not a regular file";
    return -1;
  }
  return fd;
}

// One file of the journal as a recovery run reads it: whole at first and, for the current
// file, before each decision what writers appended since. Only complete lines are read; the
// rest waits for the next read.
class SegmentScan {
 public:
  SegmentScan(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  // False when the file cannot be read (errno says why).
  bool ReadOn(JournalReader& reader, std::vector<DamagedLine>& damaged) {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer, sizeof buffer,
                                offset_ + static_cast<off_t>(unread_.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0;
      unread_.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t end; (end = unread_.find('\n', start)) != std::string::npos; start = end + 1) {
        ++lines_;
        const std::string_view line(unread_.data() + start, end - start);
        if (line.empty()) continue;
        lastStamp_ = StampOf(line);
        if (firstStamp_.empty()) firstStamp_ = lastStamp_;
        if (!reader.Read(line)) damaged.push_back({path_, lines_});
      }
      offset_ += static_cast<off_t>(start);
      unread_.erase(0, start);
    }
  }

  // Epoch seconds of the first and the last record's stamp; 0 before one was read.
  int64_t FirstRecordAt() const { return EpochOfStamp(firstStamp_); }
  int64_t LastRecordAt() const { return EpochOfStamp(lastStamp_); }

 private:
  static std::string StampOf(std::string_view line) {
    const auto f = SplitFields(line, 2);
    return f.size() == 3 ? std::string(f[1]) : "";
  }

  const std::string path_;
  const int fd_;
  off_t offset_ = 0;    // of the first byte not yet read as a line
  std::string unread_;  // a line not yet complete
  int lines_ = 0;
  std::string firstStamp_, lastStamp_;
};

// Milliseconds until `entry`'s Ack limit, negative once passed: on the boot clock, or for an
// earlier build's record, which has none, on the wall clock.
int64_t LimitLeftMs(const JournalEntry& entry, const RecoveryTime& now) {
  if (entry.bootId.empty()) return (entry.heldAt + entry.ackLimitSeconds - now.epochSeconds) * 1000;
  return entry.heldAtBootMs + int64_t{entry.ackLimitSeconds} * 1000 - now.boot.ms;
}

// Why `entry` is to be withdrawn at `now`; "" while its holder lives within its limit and the
// grace.
std::string WithdrawalCause(const JournalEntry& entry, const RecoveryTime& now) {
  if (entry.standing == Standing::Undelivered)
    return entry.lastFailure != 0 ? "its withdrawal was not delivered (FAIL(" +
                                        std::to_string(entry.lastFailure) + "))"
                                  : "its withdrawal was not delivered";
  if (!entry.holder) return "it has no holder";
  const std::string holder = "holder process " + std::to_string(entry.holder->pid);
  if (!entry.bootId.empty() && entry.bootId != now.boot.bootId)
    return holder + " ran before the last boot";
  if (!IsRunning(*entry.holder)) return holder + " is gone";
  if (LimitLeftMs(entry, now) + kAckGraceSeconds * 1000 <= 0)
    return "its Ack limit of " + std::to_string(entry.ackLimitSeconds) + " s passed while " +
           holder + " runs";
  return {};
}

std::string KeptCause(const JournalEntry& entry, const RecoveryTime& now) {
  const int64_t left = LimitLeftMs(entry, now) / 1000;
  const std::string holder = "holder process " + std::to_string(entry.holder->pid) + " runs; ";
  return left > 0 ? holder + "its Ack limit passes in " + std::to_string(left) + " s"
                  : holder + "its Ack limit passed " + std::to_string(-left) +
                        " s ago, an Ack begun before it may still finish";
}

class ExclusiveLock {
 public:
  explicit ExclusiveLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0)
      if (errno != EINTR) return;
    locked_ = true;
  }
  ~ExclusiveLock() {
    if (locked_) ::flock(fd_, LOCK_UN);
  }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool Locked() const { return locked_; }

 private:
  const int fd_;
  bool locked_ = false;
};

enum class Taking { Taken, Final, Failed };

// Takes the approval of `tid` for withdrawal: under the journal's exclusive lock, where no
// writer is between its check and its record, reads every record written until now and,
// unless one made the TID final, writes WITHDRAW. An Ack that takes the lock afterwards finds
// the limit passed (a live holder is taken only then), and a dead holder writes nothing more.
Taking TakeApproval(SegmentScan& current, int journal, JournalReader& reader,
                    std::vector<DamagedLine>& damaged, const std::string& tid,
                    std::string& problem) {
  const ExclusiveLock lock(journal);
  if (!lock.Locked() || !current.ReadOn(reader, damaged)) {
    problem = std::strerror(errno);
    return Taking::Failed;
  }
  const JournalEntry* entry = reader.Find(tid);
  if (!entry || entry->IsFinal()) return Taking::Final;
  if (!sys::WriteAll(journal, Sealed(Record(kWithdraw, JournalText(tid))))) {
    problem = std::strerror(errno != 0 ? errno : EIO);
    return Taking::Failed;
  }
  return Taking::Taken;
}

Recovery Withdraw(const std::string& moduleDirectory, const JournalEntry& entry,
                  const GatewayAddresses& gateways, std::string cause) {
  std::string failure;
  const int code = SendNetCancelOnce(*entry.cancel, gateways, &failure);
  const bool recorded = JournalCancelOutcome(moduleDirectory, entry.tid, code);
  if (!IsDelivered(code)) cause += "; " + failure;
  // The payment's day log tells the rest of its story; an earlier build's record names none.
  if (!entry.origin.type.empty())
    LogRecovery(moduleDirectory,
                {entry.origin.type, entry.origin.mid, entry.origin.date, entry.tid, code, cause});
  if (!recorded) cause += "; the outcome could not be recorded, the next run sends it again";
  return {entry.tid, entry.origin, IsDelivered(code) ? NetCancelOutcome(code) : "STILL_PENDING",
          std::move(cause)};
}

// "<log folder>/ORVpendingcancel.<YYYYMMDDhhmmss>.rec": a sealed segment, named for when it
// was sealed, so that names sort as the segments were written.
constexpr std::string_view kSegmentPrefix = "ORVpendingcancel.";
constexpr std::string_view kSegmentSuffix = ".rec";

bool IsSealedSegmentName(std::string_view name) {
  if (!name.starts_with(kSegmentPrefix) || !name.ends_with(kSegmentSuffix)) return false;
  const std::string_view stamp = name.substr(
      kSegmentPrefix.size(), name.size() - kSegmentPrefix.size() - kSegmentSuffix.size());
  return stamp.size() == 14 && std::all_of(stamp.begin(), stamp.end(), [](char c) {
           return c >= '0' && c <= '9';
         });
}

// Turns the current file into a sealed segment, under its exclusive lock: writers find its
// name leading nowhere and start a new current file. No writer waits longer than a rename.
bool Seal(const std::string& moduleDirectory, int journal, int folder, int64_t now) {
  const std::string path = JournalPath(moduleDirectory);
  const std::string sealed = moduleDirectory + "log/" + std::string(kSegmentPrefix) +
                             Stamp(static_cast<std::time_t>(now)) + std::string(kSegmentSuffix);
  const ExclusiveLock lock(journal);
  struct stat open {}, named {};
  if (!lock.Locked() || ::fstat(journal, &open) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      open.st_ino != named.st_ino || open.st_dev != named.st_dev ||
      ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, sealed.c_str(), RENAME_NOREPLACE) != 0)
    return false;
  ::fsync(folder);
  return true;
}

struct SealedSegment {
  std::string path;
  int64_t lastRecordAt = 0;
};

// The TID a record belongs to, as JournalReader reads it; nullopt for a damaged line.
std::optional<std::string> TidOf(std::string_view line) {
  bool checked = false;
  const std::optional<std::string_view> record = CheckedRecord(line, checked);
  if (!record) return std::nullopt;
  if (checked) {
    const size_t tab = record->rfind('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    return Unescape(record->substr(tab + 1));
  }
  const bool pending = record->starts_with(kPending);
  const auto f = SplitFields(*record, pending ? 6 : 3);
  if (f.size() < 4) return std::nullopt;
  return std::string(f.back());
}

// Rewrites a sealed segment with only the records of `open` TIDs, streaming; unlinks it when
// none is left. Nothing writes a sealed segment, so nobody waits. True when it was unlinked.
bool ShrinkSegment(const std::string& path, const std::unordered_set<std::string>& open,
                   int folder) {
  const sys::Descriptor in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.Get() < 0) return false;
  const std::string fresh = path + ".shrink";
  ::unlink(fresh.c_str());
  const sys::Descriptor out(
      ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
  if (out.Get() < 0) return false;
  std::string unread, kept;
  size_t lines = 0, keptLines = 0;
  char buffer[64 * 1024];
  bool written = true;
  for (ssize_t n; written && (n = ::read(in.Get(), buffer, sizeof buffer)) > 0;) {
    unread.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = unread.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string_view line(unread.data() + start, end - start);
      if (line.empty()) continue;
      ++lines;
      const std::optional<std::string> tid = TidOf(line);
      if (!tid || !open.contains(*tid)) continue;
      ++keptLines;
      kept += '\n';
      kept.append(line);
      kept += '\n';
    }
    unread.erase(0, start);
    written = sys::WriteAll(out.Get(), kept);
    kept.clear();
  }
  const bool shrunk = written && keptLines < lines && keptLines > 0 &&
                      ::fdatasync(out.Get()) == 0 && ::rename(fresh.c_str(), path.c_str()) == 0;
  if (!shrunk) ::unlink(fresh.c_str());
  const bool dropped = written && keptLines == 0 && ::unlink(path.c_str()) == 0;
  if (shrunk || dropped) ::fsync(folder);
  return dropped;
}

// Settles the sealed segments whose last record is older than the retention: one with no
// record of an open entry is unlinked, one with some keeps only those, so that later runs
// read the open records and not the day around them. The number unlinked.
size_t SettleSegments(const std::vector<SealedSegment>& sealed,
                      const std::vector<JournalEntry>& open, int64_t now, int folder) {
  std::unordered_set<std::string> tids;
  for (const JournalEntry& entry : open) tids.insert(entry.tid);
  size_t dropped = 0;
  for (const SealedSegment& segment : sealed)
    if (segment.lastRecordAt + kJournalRetentionSeconds < now)
      dropped += ShrinkSegment(segment.path, tids, folder);
  return dropped;
}

}  // namespace

RecoveryReport RecoverApprovals(const std::string& moduleDirectory, const RecoveryTime& now) {
  RecoveryReport report;
  const std::string logFolder = moduleDirectory + "log";
  const sys::Descriptor folder(::open(logFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) {
    report.fault = "cannot open the log folder " + logFolder + ": " + std::strerror(errno);
    return report;
  }
  if (::flock(folder.Get(), LOCK_EX | LOCK_NB) != 0) {
    report.fault = errno == EWOULDBLOCK ? "another pendingcancel run is working on " + logFolder
                                        : "cannot lock " + logFolder + ": " + std::strerror(errno);
    return report;
  }
  // Nothing is sent to addresses the operator did not mean: a broken file stops the run.
  const GatewayConfiguration configuration = ReadGatewayConfiguration(moduleDirectory);
  if (!configuration.fault.empty()) {
    report.fault = configuration.fault;
    return report;
  }
  // The sealed segments, oldest first, then the current file; each read once, only the open
  // entries kept.
  JournalReader reader(true);
  const std::vector<std::string> segments = JournalSegments(moduleDirectory);
  const std::string path = JournalPath(moduleDirectory);
  std::vector<SealedSegment> sealed;
  for (const std::string& segment : segments) {
    if (segment == path) break;
    const sys::Descriptor file(OpenJournal(segment, O_RDONLY, report.fault));
    if (!report.fault.empty()) return report;
    if (file.Get() < 0) continue;
    SegmentScan scan(segment, file.Get());
    if (!scan.ReadOn(reader, report.damagedLines)) {
      report.fault = segment + ": " + std::strerror(errno);
      return report;
    }
    sealed.push_back({segment, scan.LastRecordAt()});
  }
  // Made when missing: an approval is only ever taken under the lock of the file pages write.
  const sys::Descriptor journal(OpenJournal(path, O_RDWR | O_APPEND | O_CREAT, report.fault));
  if (journal.Get() < 0) return report;
  SegmentScan current(path, journal.Get());
  if (!current.ReadOn(reader, report.damagedLines)) {
    report.fault = path + ": " + std::strerror(errno);
    return report;
  }
  // Entries recorded after this read are of pages that have only begun.
  for (const JournalEntry& entry : reader.OpenEntries()) {
    if (!entry.cancel || !reader.Find(entry.tid) || reader.Find(entry.tid)->IsFinal()) continue;
    std::string cause = WithdrawalCause(entry, now);
    if (cause.empty()) {
      report.recoveries.push_back({entry.tid, entry.origin, "KEPT", KeptCause(entry, now)});
      continue;
    }
    if (entry.standing == Standing::Held) {
      std::string problem;
      const Taking taking =
          TakeApproval(current, journal.Get(), reader, report.damagedLines, entry.tid, problem);
      if (taking == Taking::Final) continue;
      if (taking == Taking::Failed) {
        report.recoveries.push_back({entry.tid, entry.origin, "STILL_PENDING",
                                     cause + "; not sent, the journal takes no record: " +
                                         problem});
        continue;
      }
    }
    report.recoveries.push_back(
        Withdraw(moduleDirectory, entry, configuration.addresses, std::move(cause)));
  }
  if (current.FirstRecordAt() != 0 &&
      current.FirstRecordAt() + kJournalSegmentSeconds <= now.epochSeconds &&
      Seal(moduleDirectory, journal.Get(), folder.Get(), now.epochSeconds))
    report.sealed = true;
  report.segmentsDropped =
      SettleSegments(sealed, reader.OpenEntries(), now.epochSeconds, folder.Get());
  return report;
}

std::vector<std::string> JournalSegments(const std::string& moduleDirectory) {
  const std::string folder = moduleDirectory + "log";
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (const dirent* item = ::readdir(listing))
      if (IsSealedSegmentName(item->d_name)) names.push_back(item->d_name);
    ::closedir(listing);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(folder + "/" + name);
  struct stat status {};
  if (::lstat(JournalPath(moduleDirectory).c_str(), &status) == 0)
    paths.push_back(JournalPath(moduleDirectory));
  return paths;
}

Journal ReadJournal(const std::string& moduleDirectory, std::string* fault) {
  std::string text;
  for (const std::string& segment : JournalSegments(moduleDirectory)) {
    std::string problem;
    const sys::Descriptor file(OpenJournal(segment, O_RDONLY, problem));
    if ((file.Get() < 0 && !problem.empty()) ||
        (file.Get() >= 0 && !sys::ReadAll(file.Get(), text))) {
      if (fault) *fault = problem.empty() ? segment + ": " + std::strerror(errno) : problem;
      return {};
    }
    // A segment's last record may lack its line break; the next segment's first must not
    // join it.
    text += '\n';
  }
  return ParseJournal(text);
}

RecoveryTime RecoveryTimeNow() { return {std::time(nullptr), BootClock()}; }

BootTime BootClock() {
  // The boot cannot change under a running process: read once.
  static const std::string bootId = [] {
    std::string text;
    sys::ReadRegularFile("/proc/sys/kernel/random/boot_id", 64, text);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return {bootId, int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000};
}

std::string JournalPath(const std::string& moduleDirectory) {
  return moduleDirectory + "log/ORVpendingcancel.rec";
}

Holder ThisProcess() {
  // The start time of a process never changes: read once.
  static const Holder self{static_cast<int>(::getpid()),
                           sys::ProcessStartTime(static_cast<int>(::getpid())).value_or(0)};
  return self;
}

bool IsRunning(const Holder& holder) {
  return sys::ProcessStartTime(holder.pid) == std::optional<uint64_t>(holder.startTime);
}

bool JournalHold(const std::string& moduleDirectory, const NetCancel& cancel,
                 const PaymentOrigin& origin, int ackLimitSeconds, int64_t heldAtBootMs,
                 std::string* problem) {
  const std::time_t now = std::time(nullptr);
  const Holder self = ThisProcess();
  const std::string record =
      std::string(kHold) + '\t' + Stamp(now) + '\t' + std::to_string(now) + '\t' +
      std::to_string(self.pid) + '\t' + std::to_string(self.startTime) + '\t' +
      std::to_string(ackLimitSeconds) + '\t' + JournalText(BootClock().bootId) + '\t' +
      std::to_string(heldAtBootMs) + '\t' + OriginFields(origin) + '\t' + CancelFields(cancel);
  return AppendRecord(moduleDirectory, record, problem);
}

AckRecord JournalAcknowledged(const std::string& moduleDirectory, const std::string& tid,
                              int64_t beforeBootMs, std::string* problem) {
  return AppendRecord(moduleDirectory, Record(kAcked, JournalText(tid)), beforeBootMs, problem);
}

bool JournalEnded(const std::string& moduleDirectory, const std::string& tid) {
  return AppendRecord(moduleDirectory, Record(kEnded, JournalText(tid)), nullptr);
}

bool JournalCancelOutcome(const std::string& moduleDirectory, const std::string& tid, int code) {
  return AppendRecord(moduleDirectory,
                      Record(kSent, NetCancelOutcome(code) + '\t' + JournalText(tid)), nullptr);
}

bool JournalPendingCancel(const std::string& moduleDirectory, const NetCancel& cancel,
                          const PaymentOrigin& origin) {
  return AppendRecord(moduleDirectory,
                      Record(kPending, OriginFields(origin) + '\t' + CancelFields(cancel)), nullptr);
}

Journal ParseJournal(std::string_view text) {
  JournalReader reader;
  for (int number = 1; !text.empty(); ++number) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && !reader.Read(line)) reader.journal.damagedLines.push_back(number);
  }
  return std::move(reader.journal);
}

}  // namespace orv
