#include <array>
#include <map>
#include <mutex>

#include "connection.h"
#include "sys/sys.h"

namespace orv {

namespace {

constexpr size_t kOverrideLimit = 4096;

struct OverrideName {
  std::string_view name;
  std::string GatewayAddresses::*member;
};

constexpr std::array kOverrideNames = {
    OverrideName{"primary", &GatewayAddresses::primary},
    OverrideName{"first_backup", &GatewayAddresses::firstBackup},
    OverrideName{"second_backup", &GatewayAddresses::secondBackup},
    OverrideName{"test", &GatewayAddresses::test},
};

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The address of one "name = address" line put into `addresses`; "" when done, otherwise
// what is wrong with the line. The line's own text is never quoted back: it may hold anything.
std::string_view ApplyOverrideLine(std::string_view line, GatewayAddresses& addresses,
                                   std::array<bool, kOverrideNames.size()>& seen) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return "not name = address";
  const std::string_view name = Trim(line.substr(0, equals));
  for (size_t i = 0; i < kOverrideNames.size(); ++i) {
    if (kOverrideNames[i].name != name) continue;
    if (seen[i]) return "name given twice";
    const std::string_view text = Trim(line.substr(equals + 1));
    if (!net::HostAddressProblem(text).empty()) return "not a usable dotted IPv4 address";
    const std::optional<uint32_t> address = net::ParseIpv4(text);
    seen[i] = true;
    addresses.*kOverrideNames[i].member = net::FormatIpv4(*address);
    return {};
  }
  return "unknown name";
}

GatewayConfiguration ReadConfiguration(const std::string& moduleDirectory) {
  const GatewayAddresses compiled = CompiledGatewayAddresses();
  // An unknown directory ("") must not become a file name relative to the working directory.
  if (moduleDirectory.empty()) return {compiled, {}};
  const std::string path = moduleDirectory + kGatewayOverrideFile;
  std::string text;
  // One byte over the limit tells an oversized file. Read under the configuration lock: a
  // FIFO or device in the file's place fails at once instead of holding every payment.
  switch (sys::ReadRegularFile(path, kOverrideLimit + 1, text)) {
    case sys::FileRead::Missing: return {compiled, {}};
    case sys::FileRead::Unreadable: return {{}, path + " cannot be read"};
    case sys::FileRead::Read: break;
  }
  std::string fault;
  const std::optional<GatewayAddresses> parsed = ParseGatewayOverride(text, compiled, &fault);
  if (!parsed) return {{}, path + " " + fault};
  return {*parsed, {}};
}

}  // namespace

GatewayAddresses CompiledGatewayAddresses() {
  return {GATEWAY_PRIMARY_ADDRESS, GATEWAY_FIRST_BACKUP_ADDRESS, GATEWAY_SECOND_BACKUP_ADDRESS,
          GATEWAY_TEST_ADDRESS};
}

std::optional<GatewayAddresses> ParseGatewayOverride(std::string_view text,
                                                     GatewayAddresses base, std::string* fault) {
  if (text.size() > kOverrideLimit) {
    if (fault) *fault = "is larger than 4096 bytes";
    return std::nullopt;
  }
  std::array<bool, kOverrideNames.size()> seen{};
  for (int number = 1; !text.empty(); ++number) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::string_view wrong = ApplyOverrideLine(line, base, seen);
    if (!wrong.empty()) {
      if (fault) *fault = "line " + std::to_string(number) + ": " + std::string(wrong);
      return std::nullopt;
    }
  }
  return base;
}

GatewayConfiguration GatewayConfigurationOf(const std::string& moduleDirectory) {
  // Configurations by module directory, filled on first use and never changed after; any
  // thread may ask, under the lock.
  static std::mutex mutex;
  static std::map<std::string, GatewayConfiguration> known;
  std::lock_guard lock(mutex);
  const auto found = known.find(moduleDirectory);
  if (found != known.end()) return found->second;
  return known.emplace(moduleDirectory, ReadConfiguration(moduleDirectory)).first->second;
}

GatewayAddresses GatewayAddressesOf(const std::string& moduleDirectory) {
  return GatewayConfigurationOf(moduleDirectory).addresses;
}

}  // namespace orv
