// orvkeys: makes key files for the payment module and its test gateway (see keymaker.h).
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "keymaker.h"
#include "orvpay41/security.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "usage: orvkeys [--force] gateway DIRECTORY\n"
    "       orvkeys [--force] merchant DIRECTORY MID KEYPHRASE\n"
    "Writes DIRECTORY/key/... for the payment module and DIRECTORY/gateway/... for the test\n"
    "gateway; KEYPHRASE is the merchant's \"admin\" value. Existing key files are kept (and\n"
    "nothing is written) unless --force is given.\n";

int Usage(int status) {
  std::fputs(kUsage, status == 0 ? stdout : stderr);
  return status;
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
    if (fs::exists(fs::symlink_status(file, ignored))) existing += " " + file.string();
  }
  return existing;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) return Usage(0);
  const bool force = !args.empty() && args[0] == "--force";
  if (force) args.erase(args.begin());
  const std::string_view command = !args.empty() ? args[0] : "";
  const bool gateway = command == "gateway" && args.size() == 2;
  const bool merchant = command == "merchant" && args.size() == 4;
  if (!gateway && !merchant) return Usage(2);
  const fs::path directory(args[1]);
  if (directory.empty()) return Fail("the folder argument is empty; name the folder to write to");
  if (merchant && !orv::IsSafeMerchantId(args[2]))
    return Fail("unusable merchant ID '" + std::string(args[2]) + "': " + orvkeys::kMerchantIdRule);

  const std::vector<fs::path> files =
      gateway ? orvkeys::GatewayKeyFiles(directory) : orvkeys::MerchantKeyFiles(directory, args[2]);
  if (const std::string existing = ExistingFiles(files); !force && !existing.empty())
    return Fail("key files exist, nothing written (--force replaces them):" + existing);
  std::string error;
  const bool ok = gateway ? orvkeys::MakeGatewayKeys(directory, error)
                          : orvkeys::MakeMerchantKeys(directory, args[2], args[3], error);
  if (!ok) return Fail(error);
  for (const fs::path& file : files) std::printf("wrote %s\n", file.c_str());
  return 0;
}
