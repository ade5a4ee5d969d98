// orvlog: reads the payment module's day logs (code page 949) and its approval journal as
// UTF-8, one transaction at a time in the order they started, filtered by TID, merchant,
// action type, code or time; or summarises a day. Several module folders (the servers of a
// farm) read as one.
//
// Exits 0 after printing, 1 when a folder cannot be read or none has a log of the day, 2 on a
// usage error.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "orvpay41/day_log.h"
#include "orvpay41/journal.h"
#include "sys/sys.h"
#include "text/cp949.h"

namespace {

namespace fs = std::filesystem;
namespace daylog = orv::daylog;

// Printed whole for --help, and after each usage error on standard error.
constexpr char kUsage[] =
    "usage: orvlog [--date YYMMDD] [--tid TID] [--mid MID] [--type TYPE] [--code CODE]\n"
    "              [--from HH:MM] [--to HH:MM] [--json] MODULE_FOLDER... | --servers FILE\n"
    "       orvlog --summary [--date YYMMDD] [--mid MID] [--type TYPE] [--json]\n"
    "              MODULE_FOLDER... | --servers FILE\n"
    "Prints the payment module's transaction logs of one day (today unless --date) from\n"
    "MODULE_FOLDER/log/ in UTF-8, each transaction whole, in the order they started across\n"
    "types and folders, those that match every filter given. --tid shows everything that\n"
    "happened to a TID: its payment and Ack, a cancel whose debug dump names it, the module's\n"
    "or recovery's withdrawal, and its approval journal records. --code is a failure code such\n"
    "as 9406 or the gateway's result message of a declined payment; --from and --to bound the\n"
    "transaction's start.\n"
    "--summary counts the day's approvals, acknowledgements, declines by the gateway's message,\n"
    "merchant cancels, withdrawals (by the page: its Ack failed; by the module: no Ack came or\n"
    "the reply failed; by recovery: pendingcancel), withdrawals still pending, failures by code,\n"
    "lists the approvals still awaiting Ack with their holder process and age, and flags a TID\n"
    "paid twice. Several folders, or --servers FILE naming one a line, are read as one: each\n"
    "line is marked with its folder. --json prints the same for scripts.\n";

// The action types whose approval ("00") waits for the page's Ack: for these a reply without
// an approval is a decline.
const std::set<std::string, base::NoCaseLess> kAcknowledgedTypes = {
    "securepay", "secure_pay", "ocbsave", "formpay", "receipt"};

// One run of a transaction in a day log: its handle's lines from START to END, or recovery's
// lines for one TID.
struct Run {
  std::string server;              // the module folder, as given
  std::string type, mid;           // from the file's name
  // Runs are ordered by this string, compared as text.
  std::string stamp;               // of the run's first line
  std::vector<std::string> lines;  // UTF-8, without line ends
  // Set from the TID-made step, from a debug dump when no TID is known yet, or from recovery's
  // line.
  std::string tid;
  std::string code;            // the failure code the run ended with or failed at; "" for none
  std::string gatewayMessage;  // the END line's message when it holds no failure code
  // Note only ever sets these flags; none is cleared within a run.
  bool madeTid = false, replied = false, approved = false, ackStarted = false;
  bool acknowledged = false, withdrawn = false, cancelPending = false, ended = false;
  bool recovery = false;

  // The 8 characters from offset 11 of the stamp; Matches compares their first 5 with HH:MM
  // bounds. A stamp shorter than 19 characters gives an empty time.
  std::string Time() const { return stamp.size() >= 19 ? stamp.substr(11, 8) : std::string(); }
  // A decline is a parsed reply that ended with no failure code and no wait-for-Ack step, for a
  // type that needs an Ack. The type lookup ignores case.
  bool IsDecline() const {
    return replied && !approved && ended && code.empty() && kAcknowledgedTypes.contains(type);
  }
};

// What one folder's journal says of each TID, and its records.
struct JournalView {
  // Keyed by TID; when several segments hold the same TID, emplace keeps the first entry parsed.
  std::map<std::string, orv::JournalEntry> entries;
  std::map<std::string, std::vector<std::string>> records;  // by TID
};

struct Options {
  std::vector<std::string> folders;
  // date is YYMMDD once ReadArguments is done, and from and to are HH:MM; an empty string means no
  // filter.
  std::string date, tid, mid, type, code, from, to;
  bool summary = false, json = false;
};

// The four digits after the first occurrence of `marker` in `line`; "" when there are none.
std::string CodeAfter(std::string_view line, std::string_view marker) {
  // For example, a line ending " [9406]" with marker " [" gives "9406". Fewer than four characters
  // after the marker, or any non-digit among them, gives "".
  const size_t at = line.find(marker);
  if (at == std::string_view::npos || at + marker.size() + 4 > line.size()) return {};
  const std::string_view digits = line.substr(at + marker.size(), 4);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })
             ? std::string(digits)
             : std::string();
}

// What a line tells of its run.
void Note(Run& run, std::string_view message) {
  // The tests are independent: one message may set several fields. A made TID, or recovery's TID,
  // replaces whatever tid the run had before.
  if (message.starts_with(daylog::kMakeTidOk)) {
    run.tid = message.substr(daylog::kMakeTidOk.size());
    run.madeTid = true;
  }
  // A debug dump names the TID only of a run that has none yet, so a TID the run made itself wins.
  if (run.tid.empty() && message.starts_with(daylog::kDumpTid))
    run.tid = message.substr(daylog::kDumpTid.size());
  if (message.starts_with(daylog::kRecovery)) {
    run.recovery = true;
    const std::string_view rest = message.substr(daylog::kRecovery.size());
    // The TID runs up to " (", or to the message's end when there is none.
    run.tid = rest.substr(0, rest.find(" ("));
  }
  if (message == daylog::kParseOk) run.replied = true;
  if (message == daylog::kWaitAck) run.approved = true;
  if (message == daylog::kAckStarting) run.ackStarted = true;
  if (message == daylog::kAckChecksumOk) run.acknowledged = true;
  if (message.starts_with(daylog::kNetCancelOk)) run.withdrawn = true;
  if (message.starts_with(daylog::kNetCancelPending) ||
      message.starts_with(daylog::kNetCancelLost) ||
      (run.recovery && message.starts_with(daylog::kNetCancelFail)))
    run.cancelPending = true;
  // Recovery's run is its TID's line and the network cancel's step.
  if (run.recovery && (message.starts_with(daylog::kNetCancelOk) ||
                       message.starts_with(daylog::kNetCancelFail)))
    run.ended = true;
  // An END line with four digits after " [" gives the failure code. Otherwise, the text after the
  // first space past the END marker becomes the gateway's message, with trailing spaces and
  // newlines dropped and the text converted from code page 949.
  if (message.starts_with(daylog::kEnd)) {
    run.ended = true;
    if (const std::string code = CodeAfter(message, " ["); !code.empty()) {
      run.code = code;
    } else if (const size_t typeEnd = message.find(' ', daylog::kEnd.size());
               typeEnd != std::string_view::npos) {
      std::string_view text = message.substr(typeEnd + 1);
      while (text.ends_with(' ') || text.ends_with('\n')) text.remove_suffix(1);
      run.gatewayMessage = text::Cp949ToUtf8(std::string(text));
    }
  }
  // Only the first failure code is kept, and a failed network cancel never supplies one. "(RTV:"
  // is tried before a plain "(": a FAIL message holding "(RTV:9406" yields 9406.
  if (run.code.empty() && message.find("FAIL") != std::string_view::npos &&
      !message.starts_with(daylog::kNetCancelFail)) {
    run.code = CodeAfter(message, "(RTV:");
    if (run.code.empty()) run.code = CodeAfter(message, "(");
  }
}

// The runs of one day log, in the order they started.
std::vector<Run> ReadRuns(const fs::path& file, const Run& blank) {
  // The file is read as bytes, and each line is converted to UTF-8 only after it has been parsed.
  std::ifstream in(file, std::ios::binary);
  std::vector<Run> runs;
  // Indices rather than references, because push_back may move the runs.
  std::map<int, size_t> open;  // handle -> index of its run still going
  for (std::string raw; std::getline(in, raw);) {
    // CRLF line ends are trimmed so that messages compare equal to the markers.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::optional<daylog::Line> line = daylog::ParseLine(raw);
    // Lines the day-log parser rejects are dropped rather than attached to a run.
    if (!line) continue;
    // A new run starts on START, on a recovery line, or on a handle with no open run, such as one
    // whose previous run has already ended.
    if (line->message.starts_with(daylog::kStart) ||
        line->message.starts_with(daylog::kRecovery) || !open.contains(line->handle)) {
      Run run = blank;
      run.stamp = line->stamp;
      open[line->handle] = runs.size();
      runs.push_back(std::move(run));
    }
    Run& run = runs[open[line->handle]];
    // The whole raw line, stamp included, is kept in UTF-8, while Note sees only the parsed
    // message bytes.
    run.lines.push_back(text::Cp949ToUtf8(raw));
    Note(run, line->message);
    // An ended run is closed, so the handle's next line begins another run.
    if (run.ended) open.erase(line->handle);
  }
  return runs;
}

// The journal's entries and records of each TID, from every segment; empty when the folder
// has none.
JournalView ReadJournal(const std::string& folder) {
  JournalView view;
  std::string text;
  // Segments are joined in the order JournalSegments returns them and then parsed as one text.
  for (const std::string& segment : orv::JournalSegments(folder + "/")) {
    std::ifstream in(segment, std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::map<std::string, std::string> tidsAsWritten;  // JournalText(TID) -> TID
  for (orv::JournalEntry& entry : orv::ParseJournal(text).entries) {
    // When two entries share a written form, emplace keeps the first TID for it.
    tidsAsWritten.emplace(orv::JournalText(entry.tid), entry.tid);
    view.entries.emplace(entry.tid, std::move(entry));
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A record's TID is its field before the check field (or its last field).
    std::vector<std::string> fields;
    // Splits on tabs, and the final substr with npos takes the rest of the line. For example,
    // "a\tb\tT1\t#c" gives four fields, and the TID written is T1.
    for (size_t start = 0, tab;; start = tab + 1) {
      tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
    }
    // Lines with fewer than three fields are not taken as records.
    if (fields.size() < 3) continue;
    const std::string& written = fields.back().starts_with('#') ? fields[fields.size() - 2]
                                                                : fields.back();
    // Records whose TID matches no parsed entry are left out.
    if (const auto tid = tidsAsWritten.find(written); tid != tidsAsWritten.end())
      view.records[tid->second].push_back(line);
  }
  return view;
}

// Every run of one folder's day logs that the merchant and type filters let through; `hasDay`
// tells whether the folder has any log of the day.
std::optional<std::vector<Run>> ReadFolder(const std::string& folder, const Options& options,
                                           bool& hasDay, std::string& problem) {
  const fs::path logFolder = fs::path(folder) / "log";
  std::error_code error;
  // A missing folder is an error here; a missing log/ inside it is caught through the iterator's
  // error code below.
  if (!fs::is_directory(folder, error)) {
    problem = "the module folder " + folder + " does not exist or is not a folder";
    return std::nullopt;
  }
  std::vector<fs::path> files;
  // increment with an error code stops the loop on failure instead of throwing.
  for (fs::directory_iterator it(logFolder, error), end; !error && it != end;
       it.increment(error))
    files.push_back(it->path());
  if (error) {
    problem = "cannot read " + logFolder.string() + ": " + error.message();
    return std::nullopt;
  }
  // Sorted by path, so runs within a folder follow file-name order; main's stable sort keeps that
  // order among equal stamps.
  std::sort(files.begin(), files.end());
  std::vector<Run> runs;
  for (const fs::path& file : files) {
    const std::optional<daylog::FileNameParts> name =
        daylog::ParseFileName(file.filename().string());
    // Files whose name does not parse, or that belong to another date, are skipped.
    if (!name || name->date != options.date) continue;
    // Set before the type and merchant filters, so a day whose logs are all filtered out still
    // counts as present and prints zero transactions instead of failing.
    hasDay = true;
    if ((!options.type.empty() && !base::EqualsNoCase(name->type, options.type)) ||
        (!options.mid.empty() && name->mid != options.mid))
      continue;
    // A file that cannot be opened stops the whole read, and main exits with 1.
    if (!std::ifstream(file)) {
      problem = "cannot read " + file.string();
      return std::nullopt;
    }
    // Every run of the file starts as a copy of blank, which carries the folder, type and merchant
    // from the file name.
    Run blank;
    blank.server = folder;
    blank.type = name->type;
    blank.mid = name->mid;
    for (Run& run : ReadRuns(file, blank)) runs.push_back(std::move(run));
  }
  return runs;
}

// ---- Output ------------------------------------------------------------------------------

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (base::IsControlByte(c)) {
      out += base::Format("\\u%04X", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonList(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + JsonText(texts[i]);
  return out + "]";
}

template <typename Value>
std::string JsonCounts(const std::map<std::string, Value>& counts) {
  std::string out = "{";
  // out.size() > 1 means something already follows the opening brace, so a comma is due.
  for (const auto& [key, count] : counts)
    out += (out.size() > 1 ? "," : "") + JsonText(key) + ":" + std::to_string(count);
  return out + "}";
}

// Type and merchant were already filtered in ReadFolder; here TID, code and time must all match.
// The code matches a failure code, or exactly the gateway's message of a decline. Times compare as
// text: 09:30 passes --from 09:05. A run with no time fails any --from and passes any --to, since
// the empty string sorts first.
bool Matches(const Run& run, const Options& options) {
  return (options.tid.empty() || run.tid == options.tid) &&
         (options.code.empty() || run.code == options.code ||
          (run.IsDecline() && run.gatewayMessage == options.code)) &&
         (options.from.empty() || run.Time().substr(0, 5) >= options.from) &&
         (options.to.empty() || run.Time().substr(0, 5) <= options.to);
}

void PrintRuns(const std::vector<Run>& runs, const std::map<std::string, JournalView>& journals,
               const Options& options) {
  const bool several = options.folders.size() > 1;
  const auto mark = [&](const Run& run) { return several ? run.server + " " : std::string(); };
  // The pointers stay valid because runs is not changed while printing.
  std::vector<const Run*> shown;
  for (const Run& run : runs)
    if (Matches(run, options)) shown.push_back(&run);
  // The journal's records of the TID asked for, folder by folder.
  std::vector<std::pair<std::string, const std::vector<std::string>*>> records;
  // Journal records are gathered only when --tid is given.
  if (!options.tid.empty())
    for (const auto& [folder, journal] : journals)
      if (const auto found = journal.records.find(options.tid); found != journal.records.end())
        records.emplace_back(folder, &found->second);
  // The JSON form holds one object per shown run with all its lines, then the journal records by
  // folder; no count line follows it.
  if (options.json) {
    std::string out = "{\"transactions\":[";
    for (size_t i = 0; i < shown.size(); ++i) {
      const Run& run = *shown[i];
      out += std::string(i ? "," : "") + "{\"server\":" + JsonText(run.server) +
             ",\"type\":" + JsonText(run.type) + ",\"mid\":" + JsonText(run.mid) +
             ",\"time\":" + JsonText(run.Time()) + ",\"tid\":" + JsonText(run.tid) +
             ",\"lines\":" + JsonList(run.lines) + "}";
    }
    out += "],\"journal\":[";
    for (size_t i = 0; i < records.size(); ++i)
      out += std::string(i ? "," : "") + "{\"server\":" + JsonText(records[i].first) +
             ",\"records\":" + JsonList(*records[i].second) + "}";
    std::printf("%s]}\n", out.c_str());
    return;
  }
  for (const Run* run : shown) {
    // A header such as "== securepay MID 09:30:12 TID" opens each run, and the folder comes first
    // when several are read.
    std::printf("%s== %s %s %s%s\n", mark(*run).c_str(), run->type.c_str(), run->mid.c_str(),
                run->Time().c_str(), run->tid.empty() ? "" : (" " + run->tid).c_str());
    for (const std::string& line : run->lines)
      std::printf("%s%s\n", mark(*run).c_str(), line.c_str());
  }
  for (const auto& [folder, lines] : records) {
    const std::string prefix = several ? folder + " " : std::string();
    std::printf("%s== journal %s\n", prefix.c_str(), options.tid.c_str());
    for (const std::string& line : *lines) std::printf("%s%s\n", prefix.c_str(), line.c_str());
  }
  // The count covers shown runs only, not journal records.
  std::printf("%zu transaction(s)\n", shown.size());
}

// ---- The day's summary ---------------------------------------------------------------------

// Where one TID of one folder stands after every run of the day and its journal.
struct Standing {
  // Null when no run of this folder made the TID, for example when only recovery or a cancel named
  // it. Such a TID never counts as awaiting Ack.
  const Run* payment = nullptr;  // the run that made the TID
  // These flags are OR-ed over all runs of the TID and then adjusted by the journal.
  bool approved = false, acknowledged = false, pending = false;
  std::string withdrawnBy;  // "page", "module", "recovery" or ""
};

struct AwaitingAck {
  const Run* run;
  std::string holder;  // "running", "gone" or "unknown"
  int pid = 0;
  // Stays -1 when the journal names no holder.
  int64_t ageSeconds = -1;
};

struct Summary {
  size_t transactions = 0;
  int approvals = 0, acknowledgements = 0, merchantCancels = 0, pending = 0;
  std::map<std::string, int> declines, failures, withdrawals;
  std::vector<AwaitingAck> awaiting;
  std::map<std::string, std::vector<std::string>> paidTwice;  // TID -> its folders
};

Summary Summarise(const std::vector<Run>& runs, const std::map<std::string, JournalView>& journals,
                  int64_t now) {
  Summary summary;
  // Every run counts as a transaction, including runs without a TID.
  summary.transactions = runs.size();
  std::map<std::pair<std::string, std::string>, Standing> standings;  // (folder, TID)
  std::map<std::string, std::vector<std::string>> payments;           // TID -> folders
  for (const Run& run : runs) {
    // Failure codes, declines and merchant cancels are counted per run, before the TID test.
    if (!run.code.empty()) ++summary.failures[run.code];
    if (run.IsDecline()) ++summary.declines[run.gatewayMessage];
    if (base::EqualsNoCase(run.type, "cancel") && run.ended && run.code.empty())
      ++summary.merchantCancels;
    if (run.tid.empty()) continue;
    // Standings are kept per folder and TID, so the same TID on two servers stands twice.
    Standing& standing = standings[{run.server, run.tid}];
    if (run.madeTid) {
      // A folder is listed once for each run that made the TID, so one server making a TID twice
      // also lists it twice.
      payments[run.tid].push_back(run.server);
      standing.payment = &run;
    }
    standing.approved |= run.approved;
    standing.acknowledged |= run.acknowledged;
    standing.pending |= run.cancelPending;
    // A withdrawal in recovery's run counts as recovery's. Otherwise, one whose Ack had started
    // counts as the page's, and one without a started Ack counts as the module's.
    if (run.withdrawn)
      standing.withdrawnBy = run.recovery ? "recovery" : run.ackStarted ? "page" : "module";
  }
  for (auto& [key, standing] : standings) {
    // main adds a journal view for every folder it read runs from, so every key here has one.
    const JournalView& journal = journals.at(key.first);
    const auto entry = journal.entries.find(key.second);
    if (entry != journal.entries.end()) {
      const orv::Standing said = entry->second.standing;
      standing.acknowledged |= said == orv::Standing::Acknowledged;
      // A withdrawal the journal has and the logs do not was recovery's, before it logged.
      if (said == orv::Standing::Cancelled && standing.withdrawnBy.empty())
        standing.withdrawnBy = "recovery";
      // Where the journal has the TID, it decides pending outright and replaces what the logs
      // said; without an entry, the logs' flag stands.
      standing.pending = said == orv::Standing::Undelivered;
    }
    // A withdrawal clears pending, so no TID counts as both withdrawn and pending.
    if (!standing.withdrawnBy.empty()) standing.pending = false;
    if (!standing.withdrawnBy.empty()) ++summary.withdrawals[standing.withdrawnBy];
    summary.pending += standing.pending;
    // Approvals and acknowledgements count TIDs per folder, not runs.
    if (!standing.approved) continue;
    ++summary.approvals;
    summary.acknowledgements += standing.acknowledged;
    // What remains are approved TIDs that are neither acknowledged, pending nor withdrawn, and
    // that have a known payment run.
    if (standing.acknowledged || standing.pending || !standing.withdrawnBy.empty() ||
        !standing.payment)
      continue;
    AwaitingAck awaiting{standing.payment, "unknown"};
    // Without a journal holder, the entry stays "unknown" with pid 0 and age -1.
    if (entry != journal.entries.end() && entry->second.holder) {
      awaiting.pid = entry->second.holder->pid;
      awaiting.holder = orv::IsRunning(*entry->second.holder) ? "running" : "gone";
      // The age is now minus the time the journal records for the holder.
      awaiting.ageSeconds = now - entry->second.heldAt;
    }
    summary.awaiting.push_back(awaiting);
  }
  // Sorted by the payment run's stamp, earliest first.
  std::sort(summary.awaiting.begin(), summary.awaiting.end(),
            [](const AwaitingAck& a, const AwaitingAck& b) { return a.run->stamp < b.run->stamp; });
  // More than one listed folder, repeats included, marks the TID as paid twice.
  for (const auto& [tid, folders] : payments)
    if (folders.size() > 1) summary.paidTwice[tid] = folders;
  return summary;
}

std::string HolderText(const AwaitingAck& awaiting) {
  // A known holder reads like "process 4321 running, 75 s".
  if (awaiting.holder == "unknown") return "holder unknown";
  return "process " + std::to_string(awaiting.pid) + " " + awaiting.holder + ", " +
         std::to_string(awaiting.ageSeconds) + " s";
}

void PrintSummaryJson(const Summary& s, const Options& options) {
  std::string awaiting;
  for (const AwaitingAck& a : s.awaiting)
    awaiting += std::string(awaiting.empty() ? "" : ",") + "{\"server\":" +
                JsonText(a.run->server) + ",\"time\":" + JsonText(a.run->Time()) +
                ",\"type\":" + JsonText(a.run->type) + ",\"mid\":" + JsonText(a.run->mid) +
                ",\"tid\":" + JsonText(a.run->tid) + ",\"holder\":" + JsonText(a.holder) +
                ",\"pid\":" + std::to_string(a.pid) +
                ",\"ageSeconds\":" + std::to_string(a.ageSeconds) + "}";
  std::string twice;
  for (const auto& [tid, folders] : s.paidTwice)
    twice += std::string(twice.empty() ? "" : ",") + "{\"tid\":" + JsonText(tid) +
             ",\"servers\":" + JsonList(folders) + "}";
  // Seeded with all three withdrawal kinds at zero so the JSON always has their keys; declines and
  // failures may print as {}.
  std::map<std::string, int> withdrawals = {{"page", 0}, {"module", 0}, {"recovery", 0}};
  for (const auto& [by, count] : s.withdrawals) withdrawals[by] = count;
  std::printf(
      "{\"date\":%s,\"servers\":%s,\"transactions\":%zu,\"approvals\":%d,"
      "\"acknowledgements\":%d,\"declines\":%s,\"merchantCancels\":%d,\"withdrawals\":%s,"
      "\"withdrawalsPending\":%d,\"failures\":%s,\"awaitingAck\":[%s],\"paidTwice\":[%s]}\n",
      JsonText(options.date).c_str(), JsonList(options.folders).c_str(), s.transactions,
      s.approvals, s.acknowledgements, JsonCounts(s.declines).c_str(), s.merchantCancels,
      JsonCounts(withdrawals).c_str(), s.pending, JsonCounts(s.failures).c_str(),
      awaiting.c_str(), twice.c_str());
}

void PrintSummary(const Summary& s, const Options& options) {
  const auto counts = [](const std::map<std::string, int>& counts) {
    std::string out;
    for (const auto& [key, count] : counts) out += " " + key + ": " + std::to_string(count);
    // An empty map prints " none" instead of nothing.
    return counts.empty() ? std::string(" none") : out;
  };
  const auto withdrawn = [&](const char* by) {
    const auto found = s.withdrawals.find(by);
    return found == s.withdrawals.end() ? 0 : found->second;
  };
  std::printf("day %s, %zu transaction(s)", options.date.c_str(), s.transactions);
  if (options.folders.size() > 1) std::printf(" on %zu servers", options.folders.size());
  std::printf("\napprovals           %d\n", s.approvals);
  std::printf("acknowledgements    %d\n", s.acknowledgements);
  std::printf("declines           %s\n", counts(s.declines).c_str());
  std::printf("merchant cancels    %d\n", s.merchantCancels);
  // The total is the sum of the three kinds, each read as 0 when absent.
  std::printf("withdrawals         %d (by the page %d, by the module %d, by recovery %d)\n",
              withdrawn("page") + withdrawn("module") + withdrawn("recovery"), withdrawn("page"),
              withdrawn("module"), withdrawn("recovery"));
  std::printf("withdrawals pending %d (left for pendingcancel)\n", s.pending);
  std::printf("failures by code   %s\n", counts(s.failures).c_str());
  std::printf("awaiting Ack        %zu\n", s.awaiting.size());
  const bool several = options.folders.size() > 1;
  for (const AwaitingAck& a : s.awaiting)
    std::printf("  %s%s %s %s %s, %s\n", several ? (a.run->server + " ").c_str() : "",
                a.run->Time().c_str(), a.run->type.c_str(), a.run->mid.c_str(),
                a.run->tid.c_str(), HolderText(a).c_str());
  for (const auto& [tid, folders] : s.paidTwice) {
    std::printf("TID PAID TWICE %s:", tid.c_str());
    for (const std::string& folder : folders) std::printf(" %s", folder.c_str());
    std::printf("\n");
  }
}

// ---- Arguments -----------------------------------------------------------------------------

// The folders a --servers file names, one a line; blank lines and "#" comments left out.
std::optional<std::vector<std::string>> ReadServerList(const std::string& path,
                                                       std::string& problem) {
  std::ifstream in(path);
  if (!in) {
    problem = "cannot read the server list " + path;
    return std::nullopt;
  }
  // Each line loses only trailing carriage returns and spaces; leading spaces stay part of the
  // folder, and '#' starts a comment only as a line's first character.
  std::vector<std::string> folders;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && !line.starts_with('#')) folders.push_back(line);
  }
  return folders;
}

// The options, or the misuse to name in `problem`.
std::optional<Options> ReadArguments(const std::vector<std::string>& args, std::string& problem) {
  Options options;
  std::string servers;
  // Each option that takes a value writes into its field, and when one is given twice, the later
  // value wins.
  const std::map<std::string, std::string*> valued = {
      {"--date", &options.date}, {"--tid", &options.tid},   {"--mid", &options.mid},
      {"--type", &options.type}, {"--code", &options.code}, {"--from", &options.from},
      {"--to", &options.to},     {"--servers", &servers}};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--summary") {
      options.summary = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (const auto option = valued.find(arg); option != valued.end()) {
      // An option that ends the command line with no value after it is a misuse.
      if (i + 1 == args.size()) {
        problem = arg + " needs a value";
        return std::nullopt;
      }
      *option->second = args[++i];
    } else if (arg.starts_with("-")) {
      problem = "unknown option '" + arg + "'";
      return std::nullopt;
    } else {
      options.folders.push_back(arg);
    }
  }
  if (!servers.empty()) {
    const std::optional<std::vector<std::string>> listed = ReadServerList(servers, problem);
    if (!listed) return std::nullopt;
    // Listed folders follow those named on the command line. Duplicates are removed just after,
    // keeping each folder's first place; erase touches only elements after the current one, so the
    // loop's iterator stays valid.
    options.folders.insert(options.folders.end(), listed->begin(), listed->end());
  }
  // A folder named twice is read once: its payments are not another server's.
  for (auto folder = options.folders.begin(); folder != options.folders.end(); ++folder)
    options.folders.erase(std::remove(std::next(folder), options.folders.end(), *folder),
                          options.folders.end());
  // The checks do not stop at the first problem; each one overwrites the message. When several
  // apply, the date problem, checked last, is the one reported.
  if (options.folders.empty()) problem = "name the module folder (the one holding log/)";
  // Only the shape is checked: five characters with ':' third. Digits are not checked.
  for (const std::string* time : {&options.from, &options.to})
    if (!time->empty() && (time->size() != 5 || (*time)[2] != ':'))
      problem = "'" + *time + "' is not a time of day as HH:MM";
  if (!options.date.empty() && options.date.size() != 6)
    problem = "'" + options.date + "' is not a date as YYMMDD";
  if (!problem.empty()) return std::nullopt;
  // Without --date, today's local date is used as two-digit year, month and day, each zero-padded.
  if (options.date.empty()) {
    const sys::LocalTime now = sys::Now();
    options.date = base::Format("%02d%02d%02d", now.year % 100, now.month, now.day);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string problem;
  const std::optional<Options> options = ReadArguments(args, problem);
  if (!options) {
    std::fprintf(stderr, "orvlog: %s\n%s", problem.c_str(), kUsage);
    return 2;
  }
  std::vector<Run> runs;
  std::map<std::string, JournalView> journals;
  bool hasDay = false;  // an idle server of a farm has no log of the day, and that is no fault
  for (const std::string& folder : options->folders) {
    // hasDay is shared across folders, so one folder with logs of the day is enough. A folder that
    // cannot be read still stops everything with exit 1.
    std::optional<std::vector<Run>> read = ReadFolder(folder, *options, hasDay, problem);
    if (!read) {
      std::fprintf(stderr, "orvlog: %s\n", problem.c_str());
      return 1;
    }
    std::move(read->begin(), read->end(), std::back_inserter(runs));
    // Journals are keyed by the folder string, which is what run.server holds and what Summarise
    // looks up.
    journals.emplace(folder, ReadJournal(folder));
  }
  if (!hasDay) {
    const std::string where = options->folders.size() == 1
                                  ? (fs::path(options->folders[0]) / "log").string()
                                  : "any of the " + std::to_string(options->folders.size()) +
                                        " module folders";
    std::fprintf(stderr, "orvlog: no transaction logs of %s in %s\n", options->date.c_str(),
                 where.c_str());
    return 1;
  }
  // stable_sort keeps folder order, then file-name order, then line order among runs with equal
  // stamps. Runs are not changed after this, since Summarise and PrintRuns keep pointers into
  // them, and std::time supplies the now that holder ages are measured against.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const Run& a, const Run& b) { return a.stamp < b.stamp; });
  if (!options->summary) {
    PrintRuns(runs, journals, *options);
  } else if (const Summary summary = Summarise(runs, journals, std::time(nullptr));
             options->json) {
    PrintSummaryJson(summary, *options);
  } else {
    PrintSummary(summary, *options);
  }
  return 0;
}
