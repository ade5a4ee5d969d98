// orvlog: reads the payment module's day logs (code page 949) as UTF-8, one transaction at a
// time, filtered by TID, merchant, action type, failure code or time; or summarises a day.
//
//   orvlog [--date YYMMDD] [--tid TID] [--mid MID] [--type TYPE] [--code CODE]
//          [--from HH:MM] [--to HH:MM] MODULE_FOLDER
//   orvlog --summary [--date YYMMDD] [--mid MID] [--type TYPE] MODULE_FOLDER
//
// Exits 0 after printing, 1 when the folder has no logs to read, 2 on a usage error.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "identifiers.h"
#include "sys/sys.h"
#include "text/cp949.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "usage: orvlog [--date YYMMDD] [--tid TID] [--mid MID] [--type TYPE] [--code CODE]\n"
    "              [--from HH:MM] [--to HH:MM] MODULE_FOLDER\n"
    "       orvlog --summary [--date YYMMDD] [--mid MID] [--type TYPE] MODULE_FOLDER\n"
    "Prints the payment module's transaction logs of one day (today unless --date) from\n"
    "MODULE_FOLDER/log/ in UTF-8, each transaction whole, those that match every filter given:\n"
    "--code is a failure code such as 9406, --from and --to bound the transaction's start.\n"
    "--summary counts the day's approvals, acknowledgements, withdrawals (network cancels) and\n"
    "failures by code, and lists the approvals still awaiting Ack.\n";

// One run of a transaction in a day log: its handle's lines from START to END.
struct Run {
  std::string type, mid;  // from the file's name
  std::string time;       // HH:MM:SS of the START line
  std::vector<std::string> lines;  // UTF-8, without line ends
  std::string tid;
  std::string code;  // the failure code the run ended with or failed at; "" for none
  bool approved = false, acknowledged = false, withdrawn = false, cancelPending = false;
  bool ended = false;
};

struct Options {
  std::string folder, date;
  std::string tid, mid, type, code, from, to;
  bool summary = false;
};

// The four digits after the first occurrence of `marker` in `line`; "" when there are none.
std::string CodeAfter(std::string_view line, std::string_view marker) {
  const size_t at = line.find(marker);
  if (at == std::string_view::npos || at + marker.size() + 4 > line.size()) return {};
  const std::string_view digits = line.substr(at + marker.size(), 4);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })
             ? std::string(digits)
             : std::string();
}

// What a line tells of its run. Lines are "LEVEL [stamp] <handle> message".
void Note(Run& run, std::string_view message) {
  if (message.starts_with("MAKE TID OK ")) run.tid = message.substr(12);
  if (message == "WAIT ACK INVOKING") run.approved = true;
  if (message == "ACK CHECKSUM OK") run.acknowledged = true;
  if (message.starts_with("NET CANCEL OK")) run.withdrawn = true;
  if (message.starts_with("NET CANCEL PENDING") || message.starts_with("NET CANCEL LOST"))
    run.cancelPending = true;
  if (message.starts_with("END ")) {
    run.ended = true;
    if (const std::string code = CodeAfter(message, " ["); !code.empty()) run.code = code;
  }
  if (run.code.empty() && message.find("FAIL") != std::string_view::npos) {
    run.code = CodeAfter(message, "(RTV:");
    if (run.code.empty()) run.code = CodeAfter(message, "(");
  }
}

// The runs of one day log, in the order they started.
std::vector<Run> ReadRuns(const fs::path& file, const std::string& type, const std::string& mid) {
  std::ifstream in(file, std::ios::binary);
  std::vector<Run> runs;
  std::map<std::string, size_t> open;  // handle -> index of its run still going
  for (std::string raw; std::getline(in, raw);) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const size_t stampEnd = raw.find("] <");
    const size_t handleEnd = raw.find("> ", stampEnd == std::string::npos ? 0 : stampEnd);
    if (stampEnd == std::string::npos || handleEnd == std::string::npos) continue;
    const std::string handle = raw.substr(stampEnd + 3, handleEnd - stampEnd - 3);
    const std::string message = raw.substr(handleEnd + 2);
    if (message.starts_with("START ") || !open.contains(handle)) {
      Run run{type, mid, {}, {}, {}, {}};
      const size_t stampStart = raw.find('[');
      if (stampStart != std::string::npos && stampStart + 20 <= stampEnd)
        run.time = raw.substr(stampStart + 12, 8);
      open[handle] = runs.size();
      runs.push_back(std::move(run));
    }
    Run& run = runs[open[handle]];
    run.lines.push_back(text::Cp949ToUtf8(raw));
    Note(run, message);
    if (run.ended) open.erase(handle);
  }
  return runs;
}

// Every run of the day's logs that the merchant and type filters let through, file by file.
std::optional<std::vector<Run>> ReadDay(const Options& options, std::string& problem) {
  const fs::path folder = fs::path(options.folder) / "log";
  std::error_code error;
  if (!fs::is_directory(options.folder, error)) {
    problem = "the module folder " + options.folder + " does not exist or is not a folder";
    return std::nullopt;
  }
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    files.push_back(it->path());
  if (error) {
    problem = "cannot read " + folder.string() + ": " + error.message();
    return std::nullopt;
  }
  std::sort(files.begin(), files.end());
  std::vector<Run> runs;
  bool any = false;
  for (const fs::path& file : files) {
    // ORV<type>_<mid>_<YYMMDD>.log; the merchant ID may hold "_", the type does not.
    const std::string name = file.filename().string();
    const size_t first = name.find('_'), last = name.rfind('_');
    if (!name.starts_with("ORV") || !name.ends_with("_" + options.date + ".log") ||
        first == last)
      continue;
    any = true;
    const std::string type = name.substr(3, first - 3);
    const std::string mid = name.substr(first + 1, last - first - 1);
    if ((!options.type.empty() && type != options.type) ||
        (!options.mid.empty() && mid != options.mid))
      continue;
    std::ifstream probe(file);
    if (!probe) {
      problem = "cannot read " + file.string();
      return std::nullopt;
    }
    for (Run& run : ReadRuns(file, type, mid)) runs.push_back(std::move(run));
  }
  if (!any) {
    problem = "no transaction logs of " + options.date + " in " + folder.string();
    return std::nullopt;
  }
  return runs;
}

bool Matches(const Run& run, const Options& options) {
  return (options.tid.empty() || run.tid == options.tid) &&
         (options.code.empty() || run.code == options.code) &&
         (options.from.empty() || run.time.substr(0, 5) >= options.from) &&
         (options.to.empty() || run.time.substr(0, 5) <= options.to);
}

void PrintRuns(const std::vector<Run>& runs, const Options& options) {
  int shown = 0;
  for (const Run& run : runs) {
    if (!Matches(run, options)) continue;
    std::printf("== %s %s %s%s\n", run.type.c_str(), run.mid.c_str(), run.time.c_str(),
                run.tid.empty() ? "" : (" " + run.tid).c_str());
    for (const std::string& line : run.lines) std::printf("%s\n", line.c_str());
    ++shown;
  }
  std::printf("%d transaction(s)\n", shown);
}

void PrintSummary(const std::vector<Run>& runs, const Options& options) {
  int approvals = 0, acknowledgements = 0, withdrawals = 0, pending = 0;
  std::map<std::string, int> failures;
  std::vector<const Run*> awaiting;
  for (const Run& run : runs) {
    approvals += run.approved;
    acknowledgements += run.acknowledged;
    withdrawals += run.withdrawn;
    pending += run.cancelPending;
    if (!run.code.empty()) ++failures[run.code];
    if (run.approved && !run.acknowledged && !run.withdrawn && !run.cancelPending && !run.ended)
      awaiting.push_back(&run);
  }
  std::printf("day %s, %zu transaction(s)\n", options.date.c_str(), runs.size());
  std::printf("approvals           %d\n", approvals);
  std::printf("acknowledgements    %d\n", acknowledgements);
  std::printf("withdrawals         %d (network cancels answered)\n", withdrawals);
  std::printf("cancels pending     %d (left for pendingcancel)\n", pending);
  std::printf("failures by code   ");
  for (const auto& [code, count] : failures) std::printf(" %s: %d", code.c_str(), count);
  std::printf("%s\n", failures.empty() ? " none" : "");
  std::printf("awaiting Ack        %zu\n", awaiting.size());
  for (const Run* run : awaiting)
    std::printf("  %s %s %s %s\n", run->time.c_str(), run->type.c_str(), run->mid.c_str(),
                run->tid.c_str());
}

// The options, or the misuse to name in `problem`.
std::optional<Options> ReadArguments(const std::vector<std::string>& args, std::string& problem) {
  Options options;
  const std::map<std::string, std::string Options::*> valued = {
      {"--date", &Options::date}, {"--tid", &Options::tid},   {"--mid", &Options::mid},
      {"--type", &Options::type}, {"--code", &Options::code}, {"--from", &Options::from},
      {"--to", &Options::to}};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--summary") {
      options.summary = true;
    } else if (const auto option = valued.find(arg); option != valued.end()) {
      if (i + 1 == args.size()) {
        problem = arg + " needs a value";
        return std::nullopt;
      }
      options.*option->second = args[++i];
    } else if (arg.starts_with("-")) {
      problem = "unknown option '" + arg + "'";
      return std::nullopt;
    } else if (!options.folder.empty()) {
      problem = "one module folder at a time: '" + arg + "' is one too many";
      return std::nullopt;
    } else {
      options.folder = arg;
    }
  }
  if (options.folder.empty()) problem = "name the module folder (the one holding log/)";
  for (const std::string* time : {&options.from, &options.to})
    if (!time->empty() && (time->size() != 5 || (*time)[2] != ':'))
      problem = "'" + *time + "' is not a time of day as HH:MM";
  if (!options.date.empty() && options.date.size() != 6)
    problem = "'" + options.date + "' is not a date as YYMMDD";
  if (!problem.empty()) return std::nullopt;
  if (options.date.empty())
    options.date = orv::FormatTimeStamp(orv::StampFormat::FileDate, sys::Now());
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
  const std::optional<std::vector<Run>> runs = ReadDay(*options, problem);
  if (!runs) {
    std::fprintf(stderr, "orvlog: %s\n", problem.c_str());
    return 1;
  }
  if (options->summary)
    PrintSummary(*runs, *options);
  else
    PrintRuns(*runs, *options);
  return 0;
}
