// gwprobe [MODULE_FOLDER | ADDRESS]: tells an operator whether this machine reaches the payment
// gateway's ports 9102 and 9004. Without an argument it tests the compiled-in primary address;
// with the payment module's folder, the addresses that module connects to (its orvpay41.conf
// over the compiled-in values, read as the module reads it); with an address, that address.
// With a display it shows dialog 102 and answers in a message box; without one (over SSH, in
// scripts) it runs the test at once, prints each address and the ports it tries, the answer
// and the reason for a failure on standard output, and exits 0 when every address passed, 1
// otherwise.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dialog.h"
#include "net/net.h"
#include "orvpay41/gateway_configuration.h"
#include "probe.h"

namespace {

constexpr char kUsage[] =
    "usage: gwprobe [MODULE_FOLDER | ADDRESS]\n"
    "Tests whether this machine can open TCP connections to the payment gateway on ports 9102\n"
    "and 9004: without an argument at the compiled-in primary address %s; with the\n"
    "payment module's folder at the addresses that module connects to (primary, first_backup,\n"
    "second_backup: its orvpay41.conf over the compiled-in values); or at ADDRESS. With a\n"
    "display it shows a dialog; without one it tests at once and exits 0 when every address\n"
    "passed, 1 otherwise.\n";

// One address to test and what it is to the operator ("primary", or "" for a bare address).
struct Target {
  std::string name;
  std::string address;
};

// A value that is no address becomes 255.255.255.255, as the platform's address parser
// answered, and no connect takes it.
uint32_t AddressOf(const Target& target) {
  return net::ParseIpv4(target.address).value_or(0xFFFFFFFF);
}

std::string Label(const Target& target) {
  return target.name.empty() ? target.address : target.name + " " + target.address;
}

// What to test, and where its addresses come from when that is not plain ("" then). No
// targets: `source` says why there is nothing to test.
struct Probe {
  std::string source;
  std::vector<Target> targets;
};

// The addresses the module in `folder` tries in order, each once; none, with the module's own
// words, when its orvpay41.conf stops every payment.
Probe ModuleTargets(const std::string& folder) {
  const std::string directory = std::filesystem::absolute(folder).lexically_normal().string();
  const std::string file = (directory.ends_with("/") ? directory : directory + "/") +
                           orv::kGatewayOverrideFile;
  const orv::GatewayConfiguration configuration =
      orv::GatewayConfigurationOf(file.substr(0, file.rfind('/') + 1));
  if (!configuration.fault.empty())
    return {"gwprobe: " + configuration.fault +
                " (the module fails every payment at the connect step)",
            {}};
  std::error_code ignored;
  Probe probe{"gwprobe: the addresses the payment module in " + folder + " connects to: " +
                  (std::filesystem::exists(file, ignored) ? file + " over the compiled-in values"
                                                          : "compiled in (no " + file + ")"),
              {}};
  const orv::GatewayAddresses& a = configuration.addresses;
  std::vector<Target>& targets = probe.targets;
  for (const Target& target : {Target{"primary", a.primary}, Target{"first_backup", a.firstBackup},
                               Target{"second_backup", a.secondBackup}}) {
    bool seen = false;
    for (const Target& earlier : targets) seen = seen || earlier.address == target.address;
    if (!seen) targets.push_back(target);
  }
  return probe;
}

// The targets the command line names; nullopt with the reason in `problem` for a misuse.
std::optional<Probe> ReadArguments(int argc, char** argv, std::string& problem) {
  if (argc == 1) return Probe{"", {{"", GATEWAY_PRIMARY_ADDRESS}}};
  const std::string argument = argv[1];
  if (argument.starts_with("-")) {
    problem = "unknown option '" + argument + "'";
  } else if (argc > 2) {
    problem = "'" + std::string(argv[2]) + "' is one argument too many";
  } else if (std::error_code ignored; std::filesystem::is_directory(argument, ignored)) {
    return ModuleTargets(argument);
  } else if (const std::string wrong = net::HostAddressProblem(argument); !wrong.empty()) {
    problem = "'" + argument + "' is neither a folder nor a usable address: it " + wrong;
  } else {
    return Probe{"", {{"", argument}}};
  }
  return std::nullopt;
}

// The program's own start-up of the socket support, held while it runs.
class SocketSupport {
 public:
  SocketSupport() : ready_(net::Startup() == 0) {}
  ~SocketSupport() {
    if (ready_) net::Cleanup();
  }
  SocketSupport(const SocketSupport&) = delete;
  SocketSupport& operator=(const SocketSupport&) = delete;
  bool ready() const { return ready_; }

 private:
  bool ready_;
};

int RunInConsole(const SocketSupport& sockets, const Probe& probe) {
  if (!probe.source.empty()) std::printf("%s\n", probe.source.c_str());
  int status = probe.targets.empty() ? 1 : 0;
  for (const Target& target : probe.targets) {
    std::printf("gwprobe: testing %s, ports 9102 and 9004\n", Label(target).c_str());
    const std::string message = sockets.ready()
                                    ? gwprobe::RunConnectionTest(AddressOf(target))
                                    : std::string(gwprobe::kSocketsInitFailed);
    // The test ends with the failing step's error still the thread's last error.
    const int error = net::LastError();
    std::printf("%s\n", message.c_str());
    if (message == gwprobe::kTestPassed) continue;
    if (error != 0) std::printf("LastError %d: %s\n", error, net::ErrorText(error).c_str());
    status = 1;
  }
  return status;
}

// One address answers as the dialog always did; several, one line each.
std::string TestInWindow(const std::vector<Target>& targets) {
  if (targets.size() == 1) return gwprobe::RunConnectionTest(AddressOf(targets.front()));
  std::string message;
  for (const Target& target : targets) {
    if (!message.empty()) message += "\n";
    message += Label(target) + ": " + gwprobe::RunConnectionTest(AddressOf(target));
  }
  return message;
}

int RunWindowed(const SocketSupport& sockets, const Probe& probe) {
  if (!sockets.ready() || probe.targets.empty()) {
    gwprobe::ShowMessageBox(nullptr, probe.targets.empty() ? std::string_view(probe.source)
                                                           : gwprobe::kSocketsInitFailed);
    return 0;
  }
  gwprobe::RunDialog([&probe] { return TestInWindow(probe.targets); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(kUsage, GATEWAY_PRIMARY_ADDRESS);
    return 0;
  }
  std::string problem;
  const std::optional<Probe> probe = ReadArguments(argc, argv, problem);
  if (!probe) {
    std::fprintf(stderr, "gwprobe: %s\n", problem.c_str());
    std::fprintf(stderr, kUsage, GATEWAY_PRIMARY_ADDRESS);
    return 2;
  }
  g_set_prgname(gwprobe::kProgramName);
  const bool windowed = gtk_init_check(nullptr, nullptr);
  const SocketSupport sockets;
  return windowed ? RunWindowed(sockets, *probe) : RunInConsole(sockets, *probe);
}
