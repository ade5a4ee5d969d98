// Gateway configuration: the gateway addresses compiled in, and the override file in the
// module's directory that may put others in their place and set the Ack limit and the
// server's place in a farm. A connection (connection.h) only uses the addresses it is handed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

// The gateway operator's four addresses, dotted IPv4 texts; a deployment value.
struct GatewayAddresses {
  std::string primary;
  std::string firstBackup;
  std::string secondBackup;
  std::string test;
};

// The values compiled in from the CMake cache (cmake/Deployment.cmake).
GatewayAddresses CompiledGatewayAddresses();

// Name of the override file that sits in the module's directory.
inline constexpr char kGatewayOverrideFile[] = "orvpay41.conf";

// How long an approval may wait for its Ack before it is withdrawn, unless orvpay41.conf
// sets `ack_limit`.
inline constexpr int kDefaultAckLimitSeconds = 600;
inline constexpr int kMaxAckLimitSeconds = 86'400;

// A server's place in a farm: server `number` of `count` servers that pay for one merchant,
// each with its own module folder (`server = K/N`, 1 <= K <= N <= 100). It issues only the
// handles whose last three digits are number - 1 modulo count, so that no two servers make
// one TID. One server alone is 1 of 1.
struct ServerPlace {
  int number = 1;
  int count = 1;
  bool operator==(const ServerPlace&) const = default;
};
inline constexpr int kMaxServers = 100;

// The settings of the module in `moduleDirectory` (ending with "/"), or why the override file
// "<moduleDirectory>orvpay41.conf" cannot be used.
struct GatewayConfiguration {
  // The compiled-in values with those the file names put in their place; all empty (no
  // address any connect reaches) when `fault` is set.
  GatewayAddresses addresses;
  int ackLimitSeconds = kDefaultAckLimitSeconds;
  ServerPlace server;
  // "" when usable; otherwise the file's path and what is wrong with it, with the line at
  // fault: "/srv/pay/orvpay41.conf line 3: unknown name".
  std::string fault;
};

// The file is read the first time a directory is asked for and the answer remembered for the
// life of the process, so a mended file counts after a restart. A missing file means the
// compiled-in values; an unreadable or malformed one fails closed. Thread-safe.
GatewayConfiguration GatewayConfigurationOf(const std::string& moduleDirectory);
// GatewayConfigurationOf(moduleDirectory).addresses.
GatewayAddresses GatewayAddressesOf(const std::string& moduleDirectory);
// The file read now, not remembered: for a tool that runs once.
GatewayConfiguration ReadGatewayConfiguration(const std::string& moduleDirectory);

// The override file's text applied over `base` and the default Ack limit; nullopt when the
// text is malformed, with the reason ("line 3: unknown name") in `*fault` when given.
// Format: lines of `name = value` with the names primary, first_backup, second_backup and
// test (addresses), ack_limit (whole seconds, 1 to 86400) and server (K/N, digits, 1 <= K <=
// N <= 100), each at most once; blank lines
// and lines starting with '#' are ignored; addresses are strict dotted decimal, 0.0.0.0 and
// 255.255.255.255 excluded; at most 4096 bytes.
std::optional<GatewayConfiguration> ParseGatewayOverride(std::string_view text,
                                                         GatewayAddresses base,
                                                         std::string* fault = nullptr);

}  // namespace orv
