// orvkeys: makes key files for the payment module and its test gateway (see keymaker.h).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keymaker.h"
#include "orvpay41/security.h"

namespace {

namespace fs = std::filesystem;

// --force is accepted only before the command word, matching ReadArguments.
constexpr char kUsage[] =
    "usage: orvkeys [--force] gateway DIRECTORY\n"
    "       orvkeys [--force] merchant DIRECTORY MID KEYPHRASE\n"
    "Writes DIRECTORY/key/... for the payment module and DIRECTORY/gateway/... for the test\n"
    "gateway; KEYPHRASE is the merchant's \"admin\" value and MID its 10-character merchant\n"
    "ID. DIRECTORY must exist; the folders below it are made. Existing key files are kept (and\n"
    "nothing is written) unless --force is given.\n";

// Status 0 means help was asked for, so the usage goes to standard output; any other status sends
// it to standard error. The status becomes the exit code.
int Usage(int status) {
  std::fputs(kUsage, status == 0 ? stdout : stderr);
  return status;
}

// A word the command line does not allow, named, then the usage.
int Misuse(const std::string& what) {
  std::fprintf(stderr, "orvkeys: %s\n", what.c_str());
  // Exit code 2 marks a command-line misuse; Fail below returns 1 for every other failure.
  return Usage(2);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "orvkeys: %s\n", message.c_str());
  return 1;
}

// A key file replaced by mistake breaks every installation that holds its partner.
std::string ExistingFiles(const std::vector<fs::path>& files) {
  std::string existing;
  for (const fs::path& file : files) {
    std::error_code ignored;
    // symlink_status counts even a dangling link as existing, so a link in a key file's place also
    // stops a run without --force.
    if (fs::exists(fs::symlink_status(file, ignored))) existing += " " + file.string();
  }
  return existing;
}

// The folders that writing `files` will make, parents first.
std::vector<fs::path> MissingFolders(const fs::path& directory,
                                     const std::vector<fs::path>& files) {
  std::vector<fs::path> missing;
  for (const fs::path& file : files) {
    fs::path folder = directory;
    // The walk goes from directory outward, part by part, so parents come before children. For
    // directory out and file out/key/M1/mpriv.pem, it checks out/key and then out/key/M1.
    for (const fs::path& part : file.parent_path().lexically_relative(directory)) {
      folder /= part;
      std::error_code ignored;
      // A folder shared by several files, such as key/<mid> for keypass.enc and mpriv.pem, is
      // listed only once.
      if (!fs::exists(folder, ignored) &&
          std::find(missing.begin(), missing.end(), folder) == missing.end())
        missing.push_back(folder);
    }
  }
  return missing;
}

// Whoever may write the folder may replace the key files in it.
void WarnIfOthersMayWrite(const fs::path& folder) {
  struct stat status {};
  // stat follows links. A folder that cannot be examined, or that has no group or other write bit,
  // yields no warning.
  if (::stat(folder.c_str(), &status) != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
  std::fprintf(stderr,
               "orvkeys: warning: %s is writable by users other than its owner (mode %04o), who "
               "could replace the keys; chmod go-w %s\n",
               folder.c_str(), status.st_mode & 07777u, folder.c_str());
}

// What the command line asks for.
struct Request {
  bool force = false;
  bool gateway = false;
  std::vector<std::string_view> operands;  // DIRECTORY [MID KEYPHRASE]
};

// The request, or the misuse to name in `problem`.
std::optional<Request> ReadArguments(std::vector<std::string_view> args, std::string& problem) {
  Request request;
  // --force counts only as the first word. Placed after the command, it becomes an operand and
  // fails the count check.
  if (!args.empty() && args[0] == "--force") {
    request.force = true;
    args.erase(args.begin());
  }
  if (args.empty()) {
    problem = "name what to make: gateway or merchant";
    return std::nullopt;
  }
  // A leading dash here is an unknown option, since --force has already been removed and main
  // handles --help itself.
  if (args[0].starts_with("-")) {
    problem = "unknown option '" + std::string(args[0]) + "'";
    return std::nullopt;
  }
  if (args[0] != "gateway" && args[0] != "merchant") {
    problem = "unknown command '" + std::string(args[0]) + "' (gateway or merchant)";
    return std::nullopt;
  }
  request.gateway = args[0] == "gateway";
  request.operands.assign(args.begin() + 1, args.end());
  // gateway wants DIRECTORY, and merchant wants DIRECTORY MID KEYPHRASE. For example, merchant out
  // ABC has 2 operands and is refused with "not 2 argument(s)".
  const size_t wanted = request.gateway ? 1 : 3;
  if (request.operands.size() != wanted) {
    problem = std::string(args[0]) + " takes " +
              (request.gateway ? "DIRECTORY" : "DIRECTORY MID KEYPHRASE") + ", not " +
              std::to_string(request.operands.size()) + " argument(s)";
    // Names the first surplus word: for gateway out extra, 'extra' is reported as one too many.
    if (request.operands.size() > wanted)
      problem += ": '" + std::string(request.operands[wanted]) + "' is one too many";
    return std::nullopt;
  }
  return request;
}

// Why the module could not use `mid`; "" when it can.
std::string MerchantIdProblem(std::string_view mid) {
  // The path check comes first, so an ID that is both unsafe and the wrong length is reported as
  // unsafe.
  if (!orv::IsSafeMerchantId(mid))
    return "unusable merchant ID '" + std::string(mid) + "': " + orvkeys::kMerchantIdRule;
  if (mid.size() != orvkeys::kMerchantIdLength)
    return "unusable merchant ID '" + std::string(mid) + "' (" + std::to_string(mid.size()) +
           " characters): the module makes its transaction identifiers from a merchant ID of " +
           std::to_string(orvkeys::kMerchantIdLength) + " characters";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // Help is recognised only as the first word.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) return Usage(0);
  std::string problem;
  const std::optional<Request> request = ReadArguments(args, problem);
  if (!request) return Misuse(problem);
  const fs::path directory(request->operands[0]);
  if (directory.empty()) return Fail("the folder argument is empty; name the folder to write to");
  std::error_code ignored;
  // The top folder must already exist even though the Make functions would create it; only the
  // folders below it are made.
  if (!fs::is_directory(directory, ignored))
    return Fail("the folder " + directory.string() +
                " does not exist; make it first (the module's folder, where liborvpay41.so goes)");
  // The gateway files do not depend on a merchant ID, so mid stays empty for gateway.
  const std::string_view mid = request->gateway ? "" : request->operands[1];
  if (!request->gateway) {
    if (const std::string wrong = MerchantIdProblem(mid); !wrong.empty()) return Fail(wrong);
  }

  const std::vector<fs::path> files = request->gateway
                                          ? orvkeys::GatewayKeyFiles(directory)
                                          : orvkeys::MerchantKeyFiles(directory, mid);
  // Existing files are checked before anything is made; without --force, any one of them stops the
  // run.
  if (const std::string existing = ExistingFiles(files); !request->force && !existing.empty())
    return Fail("key files exist, nothing written (--force replaces them):" + existing);
  // Computed before the Make call, since afterwards every folder exists and the new ones could no
  // longer be told apart.
  const std::vector<fs::path> made = MissingFolders(directory, files);
  const bool ok = request->gateway
                      ? orvkeys::MakeGatewayKeys(directory, problem)
                      : orvkeys::MakeMerchantKeys(directory, mid, request->operands[2], problem);
  if (!ok) return Fail(problem);
  // Printed only after success, with the files listed in the order they were written.
  for (const fs::path& folder : made) std::printf("made %s\n", folder.c_str());
  for (const fs::path& file : files) std::printf("wrote %s\n", file.c_str());
  // Checked after writing, because whoever may write key/ or key/<mid> could replace the new
  // files.
  WarnIfOthersMayWrite(directory / "key");
  if (!request->gateway) WarnIfOthersMayWrite(directory / "key" / mid);
  return 0;
}
