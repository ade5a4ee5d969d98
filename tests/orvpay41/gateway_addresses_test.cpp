/*
 * Tests how the gateway addresses are configured. ParseGatewayOverride turns override text into a
 * GatewayConfiguration over a base of four addresses: it takes name = value lines, comments and
 * blank lines, and refuses the whole text on the first bad line with a line-numbered fault.
 * GatewayConfigurationOf and GatewayAddressesOf read that file from a module directory, using the
 * compiled-in addresses as the base. A second read of the same directory returns the first result
 * even after the file changes. A missing file keeps the compiled values, while a bad or unreadable
 * file leaves all four addresses empty.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "gateway_configuration.h"
#include "net/net.h"

namespace orv {
namespace {

// A fresh directory standing for the module's own, removed with everything in it.
class ModuleDirectory {
 public:
  // mkdtemp replaces the XXXXXX in place, so the pattern is passed as writable data. The trailing
  // slash lets callers append file names directly.
  ModuleDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvconf.XXXXXX").string();
    path_ = std::string(mkdtemp(pattern.data())) + "/";
  }
  ~ModuleDirectory() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }
  // Each call replaces the file's text, and binary mode keeps "\r\n" as written.
  void WriteOverride(std::string_view text) const {
    std::ofstream(path_ + kGatewayOverrideFile, std::ios::binary) << text;
  }

 private:
  std::string path_;
};

// Loopback values that differ from every override below, so a replaced address is plain to see.
const GatewayAddresses kBase = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};

TEST(GatewayOverride, NamedAddressesReplaceTheBase) {
  struct Case {
    std::string_view text;
    GatewayAddresses expected;
  };
  // Empty and comment-only texts give the base unchanged. Blanks or tabs around '=' and "\r\n"
  // endings are accepted, and any address not named keeps its base value.
  const Case cases[] = {
      {"", kBase},
      {"# nothing but a comment\n\n", kBase},
      {"primary = 127.1.0.1\nfirst_backup=127.1.0.2\nsecond_backup =127.1.0.3\ntest= 127.1.0.4\n",
       {"127.1.0.1", "127.1.0.2", "127.1.0.3", "127.1.0.4"}},
      {"\ttest\t=\t127.9.9.9\r\n  # a note\r\n",
       {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.9.9.9"}},
      {"second_backup = 127.20.30.40", {"127.0.0.1", "127.0.0.2", "127.20.30.40", "127.0.0.4"}},
  };
  for (const Case& c : cases) {
    const std::optional<GatewayConfiguration> parsed = ParseGatewayOverride(c.text, kBase);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->addresses.primary, c.expected.primary) << c.text;
    EXPECT_EQ(parsed->addresses.firstBackup, c.expected.firstBackup) << c.text;
    EXPECT_EQ(parsed->addresses.secondBackup, c.expected.secondBackup) << c.text;
    EXPECT_EQ(parsed->addresses.test, c.expected.test) << c.text;
    // Without an ack_limit line the default limit is kept.
    EXPECT_EQ(parsed->ackLimitSeconds, kDefaultAckLimitSeconds) << c.text;
  }
}

TEST(GatewayOverride, AckLimitIsWholeSecondsWithinADay) {
  struct Case {
    std::string_view text;
    int seconds;  // 0: refused
  };
  // Only whole seconds from 1 to 86400 are accepted. Zero, 86401, a unit suffix, a sign and an
  // empty value are all refused.
  const Case cases[] = {
      {"ack_limit = 90", 90},       {"ack_limit=1", 1},         {"ack_limit = 86400", 86400},
      {"ack_limit = 0", 0},         {"ack_limit = 86401", 0},   {"ack_limit = 10m", 0},
      {"ack_limit = -5", 0},        {"ack_limit = 600000", 0},  {"ack_limit =", 0},
  };
  for (const Case& c : cases) {
    std::string fault;
    const std::optional<GatewayConfiguration> parsed =
        ParseGatewayOverride(std::string(c.text) + "\nprimary = 127.1.0.1", kBase, &fault);
    if (c.seconds == 0) {
      EXPECT_FALSE(parsed) << c.text;
      EXPECT_EQ(fault, "line 1: not a number of seconds from 1 to 86400") << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->ackLimitSeconds, c.seconds) << c.text;
      EXPECT_EQ(parsed->addresses.primary, "127.1.0.1") << c.text;
    }
  }
  std::string fault;
  // Giving ack_limit again is refused at its second line, even with valid values.
  EXPECT_FALSE(ParseGatewayOverride("ack_limit = 5\nack_limit = 6", kBase, &fault));
  EXPECT_EQ(fault, "line 2: name given twice");
}

// A server's place in a farm: K of N, digits only, 1 <= K <= N <= 100; 1 of 1 when absent.
TEST(GatewayOverride, ServerIsItsPlaceInAFarm) {
  struct Case {
    const char* text;
    ServerPlace place;  // 0 of 0: refused
  };
  // A leading zero is accepted ("01/2" is 1 of 2), but blanks around the slash, a missing N, signs
  // and a third part are refused.
  const Case cases[] = {
      {"", {1, 1}},          {"server = 1/1", {1, 1}},    {"server = 2/2", {2, 2}},
      {"server=3/7", {3, 7}}, {"server = 100/100", {100, 100}},
      {"server = 0/2", {0, 0}},  {"server = 3/2", {0, 0}},        {"server = 1/101", {0, 0}},
      {"server = 1/0", {0, 0}},  {"server = 1", {0, 0}},          {"server = 1 / 2", {0, 0}},
      {"server = -1/2", {0, 0}}, {"server = 1/2/3", {0, 0}},      {"server = a/b", {0, 0}},
      {"server =", {0, 0}},      {"server = 01/2", {1, 2}},
  };
  for (const Case& c : cases) {
    std::string fault;
    const std::optional<GatewayConfiguration> parsed =
        ParseGatewayOverride(std::string(c.text) + "\nprimary = 127.1.0.1", kBase, &fault);
    // A count of 0 marks the cases that must be refused.
    if (c.place.count == 0) {
      EXPECT_FALSE(parsed) << c.text;
      EXPECT_EQ(fault, "line 1: not K/N with 1 <= K <= N <= 100") << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->server, c.place) << c.text;
    }
  }
  std::string fault;
  EXPECT_FALSE(ParseGatewayOverride("server = 1/2\nserver = 2/2", kBase, &fault));
  EXPECT_EQ(fault, "line 2: name given twice");
}

TEST(GatewayOverride, MalformedTextIsRefusedWholeWithTheLineAtFault) {
  struct Case {
    std::string_view text, fault;
  };
  const Case cases[] = {
      {"primary 127.1.0.1", "line 1: not name = address"},
      {"backup = 127.1.0.1", "line 1: unknown name"},
      {"Primary = 127.1.0.1", "line 1: unknown name"},  // names are lower case
      {"primary = 127.1.0.1\nprimary = 127.1.0.2", "line 2: name given twice"},
      {"primary = ", "line 1: not a usable dotted IPv4 address"},
      {"primary = 127.1.0", "line 1: not a usable dotted IPv4 address"},
      {"primary = 127.1.0.256", "line 1: not a usable dotted IPv4 address"},
      {"primary = 127.1.0.1 x", "line 1: not a usable dotted IPv4 address"},
      {"primary = 127.1.0.1; test = 127.1.0.2", "line 1: not a usable dotted IPv4 address"},
      {"primary = gateway.example", "line 1: not a usable dotted IPv4 address"},
      {"primary = 0.0.0.0", "line 1: not a usable dotted IPv4 address"},
      {"primary = 255.255.255.255", "line 1: not a usable dotted IPv4 address"},
      {"primary = -1.0.0.1", "line 1: not a usable dotted IPv4 address"},
      {std::string_view("primary = 127.1.0.1\0", 20), "line 1: not a usable dotted IPv4 address"},
      // Comments and blank lines count as lines, so the number is the one an editor shows.
      {"# addresses\n\ntest = 127.1.0.4\r\ngarbage", "line 4: not name = address"},
  };
  for (const Case& c : cases) {
    std::string fault;
    EXPECT_FALSE(ParseGatewayOverride(c.text, kBase, &fault)) << c.text;
    EXPECT_EQ(fault, c.fault) << c.text;
  }
  // The size cap applies to the whole text before any line is judged, so a 5000-byte comment fails
  // it despite a valid address line. The fault then carries no line number.
  const std::string oversized = "# " + std::string(5000, 'x') + "\nprimary = 127.1.0.1\n";
  std::string fault;
  EXPECT_FALSE(ParseGatewayOverride(oversized, kBase, &fault));
  EXPECT_EQ(fault, "is larger than 4096 bytes");
}

TEST(GatewayAddresses, CompiledValuesAreAddresses) {
  const GatewayAddresses compiled = CompiledGatewayAddresses();
  // The compiled-in values must themselves parse as IPv4 addresses, since every directory without
  // an override file uses them.
  for (const std::string* address :
       {&compiled.primary, &compiled.firstBackup, &compiled.secondBackup, &compiled.test})
    EXPECT_TRUE(net::ParseIpv4(*address)) << *address;
}

TEST(GatewayAddresses, TheModuleDirectoryFileIsReadOnce) {
  const GatewayAddresses compiled = CompiledGatewayAddresses();
  const ModuleDirectory directory;
  directory.WriteOverride("primary = 127.95.200.1\ntest = 127.95.200.4\n");
  GatewayAddresses addresses = GatewayAddressesOf(directory.Path());
  EXPECT_EQ(addresses.primary, "127.95.200.1");
  // Addresses the file leaves out take the compiled values, not kBase.
  EXPECT_EQ(addresses.firstBackup, compiled.firstBackup);
  EXPECT_EQ(addresses.secondBackup, compiled.secondBackup);
  EXPECT_EQ(addresses.test, "127.95.200.4");

  directory.WriteOverride("primary = 127.95.200.9\n");
  // The rewritten file is not read again: the first result for this directory is kept.
  EXPECT_EQ(GatewayAddressesOf(directory.Path()).primary, "127.95.200.1");
}

TEST(GatewayAddresses, AMissingFileKeepsTheCompiledValues) {
  const GatewayAddresses compiled = CompiledGatewayAddresses();
  const ModuleDirectory missing;
  const GatewayConfiguration configuration = GatewayConfigurationOf(missing.Path());
  // A missing file is not a fault.
  EXPECT_EQ(configuration.fault, "");
  EXPECT_EQ(configuration.addresses.primary, compiled.primary);
  EXPECT_EQ(configuration.addresses.test, compiled.test);
  // An empty directory path also yields the compiled addresses.
  EXPECT_EQ(GatewayAddressesOf("").primary, compiled.primary);
}

// A file the operator got wrong must not send payments to the compiled-in addresses: no
// address is left, and the fault names the file and the line, until a restart reads it again.
TEST(GatewayAddresses, ABadFileFailsClosed) {
  const ModuleDirectory garbage;
  garbage.WriteOverride("primary = 127.95.200.1\ntest = nowhere\n");
  const GatewayConfiguration configuration = GatewayConfigurationOf(garbage.Path());
  // The fault names the file by its full path, followed by the line at fault.
  EXPECT_EQ(configuration.fault,
            garbage.Path() + "orvpay41.conf line 2: not a usable dotted IPv4 address");
  // All four are cleared, including primary, which the file set validly.
  for (const std::string* address :
       {&configuration.addresses.primary, &configuration.addresses.firstBackup,
        &configuration.addresses.secondBackup, &configuration.addresses.test})
    EXPECT_EQ(*address, "");

  garbage.WriteOverride("primary = 127.95.200.1\n");
  // Correcting the file does not clear the fault, because the first result is kept.
  EXPECT_EQ(GatewayConfigurationOf(garbage.Path()).fault, configuration.fault);

  const ModuleDirectory unreadable;
  // A directory in the file's place exists but cannot be read as a file.
  std::filesystem::create_directory(unreadable.Path() + kGatewayOverrideFile);
  EXPECT_EQ(GatewayConfigurationOf(unreadable.Path()).fault,
            unreadable.Path() + "orvpay41.conf cannot be read");
  // GatewayAddressesOf gives the same empty addresses as the configuration.
  EXPECT_EQ(GatewayAddressesOf(unreadable.Path()).primary, "");
}

// A FIFO in the file's place fails at once, under the lock every payment of the process
// takes, rather than wait for a writer that never comes.
TEST(GatewayAddresses, AFifoInTheFilesPlaceCannotBeRead) {
  const ModuleDirectory fifo;
  const std::string path = fifo.Path() + kGatewayOverrideFile;
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // The read runs on another thread, so a read blocked on the FIFO costs the test at most the
  // 30-second wait instead of hanging it.
  auto reading = std::async(std::launch::async, [&] { return GatewayConfigurationOf(fifo.Path()); });
  if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits on the FIFO";
    // Opening the other end lets the blocked read finish.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  const GatewayConfiguration configuration = reading.get();
  // The fault names the path, followed by "cannot be read".
  EXPECT_EQ(configuration.fault, path + " cannot be read");
  EXPECT_EQ(configuration.addresses.primary, "");
}

}  // namespace
}  // namespace orv
