// pendingcancel: the payment module's recovery, run from cron. Withdraws at the gateway every
// approval of the module's journal whose page is gone or whose Ack limit has passed, sends
// again the network cancels that could not be delivered, records each outcome, seals the
// journal's current file once a day and drops its finished segments.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "net/net.h"
#include "orvpay41/journal.h"

namespace {

constexpr char kUsage[] =
    "usage: pendingcancel MODULE_DIR\n"
    "Withdraws at the payment gateway, from the journal in MODULE_DIR/log/, every approval\n"
    "whose page process is gone or whose Ack limit has passed, and sends again every network\n"
    "cancel not yet delivered; approvals of pages still running within their limit are kept.\n"
    "MODULE_DIR is the folder of liborvpay41.so, with its key/ and log/ folders and, when\n"
    "present, orvpay41.conf (read as the module reads it: a broken file stops the run).\n"
    "Prints one line per TID with the outcome and its cause, then the counts. One run at a\n"
    "time per folder. Exit status: 0 nothing left to withdraw, 1 a cancel is still pending,\n"
    "2 usage, 3 the folder, its journal or its orvpay41.conf cannot be used.\n"
    "Run as root it works as the owner and group of the journal (or of the log/ folder's\n"
    "files), so that every file it writes stays the web server's; run as anyone else but that\n"
    "owner it refuses and names the user to run it as.\n";

constexpr int kAllDone = 0;
constexpr int kStillPending = 1;
constexpr int kUsageError = 2;
constexpr int kCannotUse = 3;

int Usage(int status) {
  std::fputs(kUsage, status == 0 ? stdout : stderr);
  return status;
}

int CannotUse(const std::string& reason) {
  std::fprintf(stderr, "pendingcancel: %s\n", reason.c_str());
  return kCannotUse;
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// What is wrong with `folder` as a module folder; "" when nothing.
std::string FolderProblem(const std::string& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return folder + ": " + std::strerror(errno);
  if (!S_ISDIR(status.st_mode)) return folder + ": not a folder";
  for (const char* part : {"log", "key"})
    if (!IsFolder(folder + "/" + part))
      return folder + " is not a payment module folder: it has no " + part + "/ folder";
  return {};
}

// The user the web server writes the log folder as: the owner of the journal, or of a day log,
// or of the folder itself.
struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string path;
};

Owner LogFolderOwner(const std::string& directory) {
  const std::string folder = directory + "log";
  std::vector<std::string> candidates = {orv::JournalPath(directory)};
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (const dirent* item = ::readdir(listing))
      if (std::string_view(item->d_name).ends_with(".log"))
        candidates.push_back(folder + "/" + item->d_name);
    ::closedir(listing);
  }
  for (const std::string& path : candidates) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
      return {status.st_uid, status.st_gid, path};
  }
  struct stat status {};
  ::stat(folder.c_str(), &status);
  return {status.st_uid, status.st_gid, folder};
}

std::string UserName(uid_t uid) {
  const passwd* user = ::getpwuid(uid);
  return user ? user->pw_name : "user " + std::to_string(uid);
}

// Makes this process the owner of the log folder's files, with that user's groups (or only
// the file's group when the user has no entry); "" when done, else why not.
std::string BecomeOwner(const std::string& directory) {
  const Owner owner = LogFolderOwner(directory);
  if (::geteuid() == owner.uid) return {};
  const std::string name = UserName(owner.uid);
  if (::geteuid() != 0)
    return "run it as " + name + ", the owner of " + owner.path + " (crontab -u " + name +
           "): as " + UserName(::geteuid()) +
           " it would write files there that the web server cannot use";
  const passwd* user = ::getpwuid(owner.uid);
  const bool grouped = user ? ::initgroups(user->pw_name, owner.gid) == 0
                            : ::setgroups(1, &owner.gid) == 0;
  if (!grouped || ::setgid(owner.gid) != 0 || ::setuid(owner.uid) != 0)
    return "cannot become " + name + ", the owner of " + owner.path + ": " + std::strerror(errno);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Usage(kUsageError);
  const std::string argument = argv[1];
  if (argument == "--help" || argument == "-h") return Usage(0);
  if (argument.starts_with("-")) {
    std::fprintf(stderr, "pendingcancel: unknown option '%s'\n", argument.c_str());
    return Usage(kUsageError);
  }
  if (const std::string problem = FolderProblem(argument); !problem.empty())
    return CannotUse(problem);
  std::string directory = argument;
  if (!directory.ends_with('/')) directory += '/';
  if (const std::string problem = BecomeOwner(directory); !problem.empty())
    return CannotUse(problem);

  const net::Session session;
  const orv::RecoveryReport report = orv::RecoverApprovals(directory, orv::RecoveryTimeNow());
  for (const orv::DamagedLine& damaged : report.damagedLines)
    std::printf("DAMAGED line %d of %s: skipped, it fails its check\n", damaged.line,
                damaged.path.c_str());
  int cancelled = 0, unknown = 0, pending = 0, kept = 0;
  for (const orv::Recovery& recovery : report.recoveries) {
    std::printf("%s %s: %s\n", recovery.outcome.c_str(), orv::JournalText(recovery.tid).c_str(),
                recovery.cause.c_str());
    if (recovery.outcome == "KEPT") {
      ++kept;
    } else if (recovery.outcome == "STILL_PENDING") {
      ++pending;
    } else if (recovery.outcome == "NO_SUCH_TRANSACTION") {
      ++unknown;
    } else {
      ++cancelled;
    }
  }
  if (!report.fault.empty() && report.recoveries.empty()) return CannotUse(report.fault);
  std::printf(
      "pendingcancel: %d withdrawn at the gateway (%d cancelled, %d unknown to it), %d still "
      "pending, %d kept for pages still running, %zu finished journal segments dropped%s\n",
      cancelled + unknown, cancelled, unknown, pending, kept, report.segmentsDropped,
      report.sealed ? ", the journal sealed for the day" : "");
  if (!report.fault.empty()) return CannotUse(report.fault);
  return pending == 0 ? kAllDone : kStillPending;
}
