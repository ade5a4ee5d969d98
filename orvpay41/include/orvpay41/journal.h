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
//   HOLD    <stamp> <epoch s> <pid> <start ticks> <ack limit s> <port kind> <test 0|1>
//           <spgip or -> <message as Base64> <TID>
//   ACKED   <stamp> <TID>
//   ENDED   <stamp> <TID>                       the run ended with no approval standing
//   PENDING <stamp> <port kind> <test 0|1> <spgip or -> <message as Base64> <TID>
//   SENT    <stamp> <outcome> <TID>
// stamp: local YYYYMMDDhhmmss. outcome: CANCELED, NO_SUCH_TRANSACTION (both final) or
// FAIL(<code>) (still pending). PENDING and SENT records without a check field, as earlier
// builds wrote them, are read as before.
//
// A process keeps the file open from record to record. Writers append under a shared lock of
// the file; a compaction replaces the file under an exclusive one, and a writer that finds the
// journal's name leading elsewhere (replaced, moved, a link or anything else in its place)
// opens it again. The file is opened as the logs are: 0640, never through a link, never
// blocking. All functions are thread-safe; records of concurrent threads share their flushes.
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

// "<moduleDirectory>log/ORVpendingcancel.rec"
std::string JournalPath(const std::string& moduleDirectory);

// One process, named so that a later process given the same ID is another.
struct Holder {
  int pid = 0;
  uint64_t startTime = 0;  // clock ticks after boot
  bool operator==(const Holder&) const = default;
};
Holder ThisProcess();
bool IsRunning(const Holder& holder);

// Appends one record; false when it is not on disk (the file cannot be opened, locked or
// written), with the reason in `*problem` when given.
bool JournalHold(const std::string& moduleDirectory, const NetCancel& cancel,
                 int ackLimitSeconds, std::string* problem = nullptr);
bool JournalAcknowledged(const std::string& moduleDirectory, const std::string& tid,
                         std::string* problem = nullptr);
bool JournalEnded(const std::string& moduleDirectory, const std::string& tid);
// A withdrawal's outcome, a SendNetCancelOnce code.
bool JournalCancelOutcome(const std::string& moduleDirectory, const std::string& tid, int code);
// A cancel to send again later: PENDING.
bool JournalPendingCancel(const std::string& moduleDirectory, const NetCancel& cancel);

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
  int64_t heldAt = 0;               // epoch seconds of HOLD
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

// How long past its limit a live holder keeps its approval: an Ack begun just before the
// limit has its send and reply waits to finish.
inline constexpr int kAckGraceSeconds = 120;
// Final records older than this are dropped by a compaction.
inline constexpr int kJournalRetentionSeconds = 86'400;

// What RecoverApprovals did with one TID.
struct Recovery {
  std::string tid;
  // CANCELED, NO_SUCH_TRANSACTION, STILL_PENDING or KEPT.
  std::string outcome;
  // Why it was withdrawn and, when still pending, why the cancel did not go through ("holder
  // process 4242 is gone; connection refused 127.0.0.1:9102"); for KEPT, until when.
  std::string cause;
};

struct RecoveryReport {
  std::vector<Recovery> recoveries;
  std::vector<int> damagedLines;
  size_t compactedAway = 0;  // records a compaction dropped
  // "" when the run could do its work; otherwise why not (the journal or orvpay41.conf
  // cannot be used, another run holds the folder). Nothing was sent then.
  std::string fault;
};

// The pendingcancel run: under an exclusive lock of the module's log folder (another run
// there makes this one stop at once), sends once every cancel that is still pending and every
// approval whose holder is gone or whose Ack limit (plus kAckGraceSeconds) has passed at
// `now` (epoch seconds), records each outcome, and compacts the file. Reads orvpay41.conf as
// the module does; a broken one stops the run before anything is sent. The caller holds a
// start of the socket library.
RecoveryReport RecoverApprovals(const std::string& moduleDirectory, int64_t now);

}  // namespace orv
