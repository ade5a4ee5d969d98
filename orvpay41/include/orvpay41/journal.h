// The approval journal: the file beside the transaction logs that says, for every payment of
// an acknowledged type, what withdrawing it takes and whether it still needs withdrawing.
//
// Before the request of such a payment goes to the gateway, the module records the signed
// network cancel that withdraws it, the process that holds it (ID and start time) and when.
// Every end adds a record of its own: the Ack confirmed (final), the run ended without an
// approval (final), a withdrawal's outcome (final when delivered, otherwise still pending).
// A payment whose holder is gone, or that waited past its Ack limit, has no end yet: the
// pendingcancel tool (RecoverApprovals) withdraws it. The same file keeps the network cancels
// of other types that could not be delivered. Nothing secret is written.
//
// Records, one a line, each after a line break of its own so that a record cut short by a
// crash cannot swallow the next; fields separated by a tab, text fields percent-encoded, and
// last a check field "#<FNV-1a 32 of the record, 8 hex digits>":
//   HOLD     <stamp> <epoch s> <pid> <start ticks> <ack limit s> <boot id> <boot ms>
//            <type> <mid> <date> <port kind> <test 0|1> <spgip or -> <message as Base64> <TID>
//   ACKED    <stamp> <TID>
//   ENDED    <stamp> <TID>                      the run ended with no approval standing
//   PENDING  <stamp> <type> <mid> <date> <port kind> <test 0|1> <spgip or -> <message> <TID>
//   WITHDRAW <stamp> <TID>                      recovery took the approval: its cancel follows
//   SENT     <stamp> <outcome> <TID>
// stamp: local YYYYMMDDhhmmss. boot id and boot ms: the boot the holder ran in and its boot
// clock (BootClock) when the journal took the payment; the Ack limit runs on that clock, which
// wall-clock steps do not move. type, mid and date (YYMMDD) name the payment's day log.
// outcome: CANCELED, NO_SUCH_TRANSACTION (both final) or FAIL(<code>) (still pending). HOLD
// records without boot and day log fields, and PENDING and SENT records without a check field,
// as earlier builds wrote them, are read as before.
//
// Writers append to the current file, "log/ORVpendingcancel.rec" (the journal of earlier
// builds too). Once its first record is a day old, recovery seals it: renames it to
// "log/ORVpendingcancel.<YYYYMMDDhhmmss>.rec", which nothing writes again, and writers start
// a new current file. Once a sealed segment's last record is older than the retention, it is
// unlinked, or, while it has records of payments not final, rewritten with only those (nothing
// writes it, so nobody waits): the journal keeps about two days and the open records, and the
// current file is never rewritten. The journal is the sealed segments in name order, then the
// current file (JournalSegments).
//
// A process keeps the current file open from record to record. Writers append under a shared
// lock of the file; recovery decides a withdrawal, and seals the file, under an exclusive one,
// and a writer that finds the journal's name leading elsewhere (sealed, moved, a link or
// anything else in its place) opens it again. The file is opened as the logs are: 0640, never
// through a link, never blocking. All functions are thread-safe; records of
// concurrent threads share their flushes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net_cancel.h"

namespace orv {

// `text` as the journal writes a TID or an address: control bytes, blanks and '%' as %XX; ""
// as "-", and so "-" itself escaped. Safe to print on a line of its own.
std::string JournalText(std::string_view text);

// "<moduleDirectory>log/ORVpendingcancel.rec": the current file.
std::string JournalPath(const std::string& moduleDirectory);

// The journal's files as they are to be read, one text after another: the sealed segments
// oldest first, then the current file when there is one. Every reader of the journal reads
// it so.
std::vector<std::string> JournalSegments(const std::string& moduleDirectory);

// One process, named so that a later process given the same ID is another.
struct Holder {
  int pid = 0;
  uint64_t startTime = 0;  // clock ticks after boot
  bool operator==(const Holder&) const = default;
};
Holder ThisProcess();
bool IsRunning(const Holder& holder);

// The boot clock: milliseconds since boot, time suspended included, never moved by a step of
// the wall clock; meaningful only within the boot that `bootId` names
// (/proc/sys/kernel/random/boot_id).
struct BootTime {
  std::string bootId;
  int64_t ms = 0;
};
BootTime BootClock();

// Where a payment's lines are: its action type, merchant ID and the date (YYMMDD) of the day
// log its run wrote.
struct PaymentOrigin {
  std::string type;
  std::string mid;
  std::string date;
  bool operator==(const PaymentOrigin&) const = default;
};

// Appends one record; false when it is not on disk (the file cannot be opened, locked or
// written), with the reason in `*problem` when given.
// HOLD by this process, taken at `heldAtBootMs` on this boot's BootClock.
bool JournalHold(const std::string& moduleDirectory, const NetCancel& cancel,
                 const PaymentOrigin& origin, int ackLimitSeconds, int64_t heldAtBootMs,
                 std::string* problem = nullptr);

enum class AckRecord { Recorded, TooLate, Failed };
// ACKED, when the BootClock read under the journal's lock is still before `beforeBootMs`;
// TooLate, with nothing written, when not: recovery may have taken the approval from then on.
AckRecord JournalAcknowledged(const std::string& moduleDirectory, const std::string& tid,
                              int64_t beforeBootMs, std::string* problem = nullptr);
bool JournalEnded(const std::string& moduleDirectory, const std::string& tid);
// A withdrawal's outcome, a SendNetCancelOnce code.
bool JournalCancelOutcome(const std::string& moduleDirectory, const std::string& tid, int code);
// A cancel to send again later: PENDING.
bool JournalPendingCancel(const std::string& moduleDirectory, const NetCancel& cancel,
                          const PaymentOrigin& origin);

// Where one TID stands after every record of it.
enum class Standing {
  Held,          // awaits its Ack (or its holder's end)
  Undelivered,   // a withdrawal was decided and not yet delivered
  Acknowledged,  // final
  Ended,         // final: no approval stood
  Cancelled,     // final: CANCELED or NO_SUCH_TRANSACTION
};

struct JournalEntry {
  std::string tid;
  Standing standing = Standing::Held;
  std::optional<NetCancel> cancel;  // from HOLD or PENDING; a TID without one is left alone
  std::optional<Holder> holder;     // from HOLD
  PaymentOrigin origin;             // from HOLD or PENDING; empty from an earlier build's
  int64_t heldAt = 0;               // epoch seconds of HOLD
  std::string bootId;               // of HOLD; empty from an earlier build's
  int64_t heldAtBootMs = 0;
  int ackLimitSeconds = 0;
  int lastFailure = 0;              // code of the last FAIL(code), 0 when none
  int64_t lastRecordAt = 0;         // epoch seconds of the last record's stamp
  bool IsFinal() const {
    return standing == Standing::Acknowledged || standing == Standing::Ended ||
           standing == Standing::Cancelled;
  }
};

struct Journal {
  std::vector<JournalEntry> entries;  // one per TID, in the order first recorded
  std::vector<int> damagedLines;      // line numbers of records that failed their check
};

// Reads a journal's text in one pass.
Journal ParseJournal(std::string_view text);
// Reads every file of the journal (JournalSegments) as one text, every entry kept: for a
// tool that shows the journal. Empty, with the reason in `*fault`, when a file cannot be read.
Journal ReadJournal(const std::string& moduleDirectory, std::string* fault = nullptr);

// How long past its limit a live holder keeps its approval: an Ack begun just before the
// limit has its send and reply waits to finish. An Ack records its echo only before the
// limit and this grace have passed, and recovery takes a live holder's approval only after.
inline constexpr int kAckGraceSeconds = 120;
// The current file is sealed once its first record is this old.
inline constexpr int kJournalSegmentSeconds = 86'400;
// A sealed segment whose last record is this old keeps only the records of payments not
// final (none: it is dropped): the shop's reconcile reads the journal for the orders of dead
// pages.
inline constexpr int kJournalRetentionSeconds = 86'400;

// What RecoverApprovals did with one TID.
struct Recovery {
  std::string tid;
  PaymentOrigin origin;
  // CANCELED, NO_SUCH_TRANSACTION, STILL_PENDING or KEPT.
  std::string outcome;
  // Why it was withdrawn and, when still pending, why the cancel did not go through ("holder
  // process 4242 is gone; connection refused 127.0.0.1:9102"); for KEPT, until when.
  std::string cause;
};

struct DamagedLine {
  std::string path;
  int line = 0;
};

struct RecoveryReport {
  std::vector<Recovery> recoveries;
  std::vector<DamagedLine> damagedLines;
  bool sealed = false;         // the current file became a sealed segment
  size_t segmentsDropped = 0;  // sealed segments unlinked
  // "" when the run could do its work; otherwise why not (the journal or orvpay41.conf
  // cannot be used, another run holds the folder). Nothing was sent then.
  std::string fault;
};

// When recovery runs: the wall clock for the records of earlier builds, the boot clock for
// the others.
struct RecoveryTime {
  int64_t epochSeconds = 0;
  BootTime boot;
};
RecoveryTime RecoveryTimeNow();

// The pendingcancel run: under an exclusive lock of the module's log folder (another run
// there makes this one stop at once), sends once every cancel that is still pending and every
// approval whose holder is gone (another boot's included) or whose Ack limit (plus
// kAckGraceSeconds) has passed at `now`, records each outcome, seals the current file when it
// is a day old and drops or shrinks the sealed segments past the retention. Memory follows the open entries: each file is
// read once, and an entry is forgotten once final.
// Each approval is taken only under the journal's exclusive lock, after its records written
// since the run read the file are read too: one acknowledged meanwhile is kept. Reads
// orvpay41.conf as the module does; a broken one stops the run before anything is sent. The
// caller holds a start of the socket library.
RecoveryReport RecoverApprovals(const std::string& moduleDirectory, const RecoveryTime& now);

}  // namespace orv
