#include "gateway_configuration.h"

#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "base/base.h"
#include "net/net.h"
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

constexpr std::string_view kAckLimitName = "ack_limit";

// Whole seconds from 1 to kMaxAckLimitSeconds, digits only.
std::optional<int> ParseAckLimit(std::string_view text) {
  const std::optional<int64_t> seconds = base::ParseDecimal(text);
  if (!seconds || *seconds < 1 || *seconds > kMaxAckLimitSeconds) return std::nullopt;
  return static_cast<int>(*seconds);
}

constexpr std::string_view kServerName = "server";

// "K/N" with 1 <= K <= N <= kMaxServers, digits only.
std::optional<ServerPlace> ParseServerPlace(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<int64_t> number = base::ParseDecimal(text.substr(0, slash));
  const std::optional<int64_t> count = base::ParseDecimal(text.substr(slash + 1));
  if (!number || !count || *number < 1 || *number > *count || *count > kMaxServers)
    return std::nullopt;
  return ServerPlace{static_cast<int>(*number), static_cast<int>(*count)};
}

// Which names the file has given so far: the addresses, then ack_limit and server.
using SeenNames = std::array<bool, kOverrideNames.size() + 2>;

// The value of one "name = value" line put into `configuration`; "" when done, otherwise
// what is wrong with the line. The line's own text is never quoted back: it may hold anything.
std::string_view ApplyOverrideLine(std::string_view line, GatewayConfiguration& configuration,
                                   SeenNames& seen) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return "not name = address";
  const std::string_view name = Trim(line.substr(0, equals));
  const std::string_view text = Trim(line.substr(equals + 1));
  if (name == kAckLimitName) {
    bool& given = seen[kOverrideNames.size()];
    if (given) return "name given twice";
    const std::optional<int> seconds = ParseAckLimit(text);
    if (!seconds) return "not a number of seconds from 1 to 86400";
    given = true;
    configuration.ackLimitSeconds = *seconds;
    return {};
  }
  if (name == kServerName) {
    bool& given = seen[kOverrideNames.size() + 1];
    if (given) return "name given twice";
    const std::optional<ServerPlace> place = ParseServerPlace(text);
    if (!place) return "not K/N with 1 <= K <= N <= 100";
    given = true;
    configuration.server = *place;
    return {};
  }
  for (size_t i = 0; i < kOverrideNames.size(); ++i) {
    if (kOverrideNames[i].name != name) continue;
    if (seen[i]) return "name given twice";
    if (!net::HostAddressProblem(text).empty()) return "not a usable dotted IPv4 address";
    const std::optional<uint32_t> address = net::ParseIpv4(text);
    seen[i] = true;
    configuration.addresses.*kOverrideNames[i].member = net::FormatIpv4(*address);
    return {};
  }
  return "unknown name";
}

GatewayConfiguration Faulty(std::string fault) {
  GatewayConfiguration configuration;
  configuration.fault = std::move(fault);
  return configuration;
}

}  // namespace

GatewayConfiguration ReadGatewayConfiguration(const std::string& moduleDirectory) {
  const GatewayAddresses compiled = CompiledGatewayAddresses();
  // An unknown directory ("") must not become a file name relative to the working directory.
  if (moduleDirectory.empty()) return {compiled, kDefaultAckLimitSeconds, {}, {}};
  const std::string path = moduleDirectory + kGatewayOverrideFile;
  std::string text;
  // One byte over the limit tells an oversized file. A FIFO or device in the file's place
  // fails at once instead of holding every payment.
  switch (sys::ReadRegularFile(path, kOverrideLimit + 1, text)) {
    case sys::FileRead::Missing: return {compiled, kDefaultAckLimitSeconds, {}, {}};
    case sys::FileRead::Unreadable: return Faulty(path + " cannot be read");
    case sys::FileRead::Read: break;
  }
  std::string fault;
  const std::optional<GatewayConfiguration> parsed = ParseGatewayOverride(text, compiled, &fault);
  if (!parsed) return Faulty(path + " " + fault);
  return *parsed;
}

GatewayAddresses CompiledGatewayAddresses() {
  return {GATEWAY_PRIMARY_ADDRESS, GATEWAY_FIRST_BACKUP_ADDRESS, GATEWAY_SECOND_BACKUP_ADDRESS,
          GATEWAY_TEST_ADDRESS};
}

std::optional<GatewayConfiguration> ParseGatewayOverride(std::string_view text,
                                                         GatewayAddresses base,
                                                         std::string* fault) {
  if (text.size() > kOverrideLimit) {
    if (fault) *fault = "is larger than 4096 bytes";
    return std::nullopt;
  }
  GatewayConfiguration configuration{std::move(base), kDefaultAckLimitSeconds, {}, {}};
  SeenNames seen{};
  for (int number = 1; !text.empty(); ++number) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::string_view wrong = ApplyOverrideLine(line, configuration, seen);
    if (!wrong.empty()) {
      if (fault) *fault = "line " + std::to_string(number) + ": " + std::string(wrong);
      return std::nullopt;
    }
  }
  return configuration;
}

GatewayConfiguration GatewayConfigurationOf(const std::string& moduleDirectory) {
  // Configurations by module directory, filled on first use and never changed after; any
  // thread may ask, under the lock.
  static std::mutex mutex;
  static std::map<std::string, GatewayConfiguration> known;
  std::lock_guard lock(mutex);
  const auto found = known.find(moduleDirectory);
  if (found != known.end()) return found->second;
  return known.emplace(moduleDirectory, ReadGatewayConfiguration(moduleDirectory)).first->second;
}

GatewayAddresses GatewayAddressesOf(const std::string& moduleDirectory) {
  return GatewayConfigurationOf(moduleDirectory).addresses;
}

}  // namespace orv
