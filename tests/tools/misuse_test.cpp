// Each misuse of an operator tool, through the real program: the status and a message that
// says what is wrong. Also the address rule, which the tools, the override file and CMake
// must apply alike.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "module_support.h"
#include "net/net.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder, removed with the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "operator_tools_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// "{dir}" in `text` replaced by `dir`.
std::string WithFolder(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

struct Misuse {
  const char* name;
  const char* setup;    // shell commands run first in the scratch folder {dir}; "" for none
  const char* command;  // the misuse
  int status;
  const char* message;  // found in the output
  const char* after;    // a shell test that must hold afterwards; "" for none
};

void PrintTo(const Misuse& m, std::ostream* os) { *os << m.name; }

class ToolMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(ToolMisuse, IsRefusedWithItsReason) {
  const Misuse& m = GetParam();
  const ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  if (*m.setup) {
    ASSERT_EQ(test::Shell(WithFolder(m.setup, dir)).status, 0) << m.setup;
  }

  const test::Outcome outcome = test::Shell(WithFolder(m.command, dir));

  EXPECT_EQ(outcome.status, m.status) << outcome.output;
  EXPECT_NE(outcome.output.find(WithFolder(m.message, dir)), std::string::npos) << outcome.output;
  if (*m.after) {
    EXPECT_EQ(test::Shell(WithFolder(m.after, dir)).status, 0) << m.after;
  }
}

#define COMREG COMREG_PATH " "
#define ORVKEYS ORVKEYS_PATH " "
#define TESTGATEWAY TESTGATEWAY_PATH " "
#define STORE "COM_REGISTRY_FILE={dir}/store/registry.reg "

INSTANTIATE_TEST_SUITE_P(
    Operator, ToolMisuse,
    ::testing::Values(
        Misuse{"GatewayHostName", "", TESTGATEWAY "localhost", 2,
               "'localhost' is not a dotted IPv4 address", ""},
        Misuse{"GatewayNumberAbove255", "", TESTGATEWAY "127.0.0.300", 2,
               "'127.0.0.300' has a number above 255", ""},
        Misuse{"GatewayNotLoopback", "", TESTGATEWAY "10.0.0.1", 2,
               "'10.0.0.1' is not a loopback address (127.0.0.0/8)", ""},
        Misuse{"GatewayWithoutKeys", "", TESTGATEWAY "--payment {dir} 127.0.17.3", 1,
               "no private key in {dir}/gateway/pgpriv.pem (orvkeys gateway {dir} makes one)",
               ""},
        Misuse{"KeysIntoEmptyFolderName", "", ORVKEYS "gateway ''", 1,
               "the folder argument is empty", ""},
        Misuse{"KeysForUnusableMerchant", "", ORVKEYS "merchant {dir} ../shop phrase", 1,
               "unusable merchant ID '../shop': a merchant ID names a folder below key/", ""},
        Misuse{"KeysOverExistingKeys", ORVKEYS "gateway {dir} && cp {dir}/key/pgcert.pem {dir}/old",
               ORVKEYS "gateway {dir}", 1,
               "key files exist, nothing written (--force replaces them): {dir}/key/pgcert.pem",
               "cmp -s {dir}/key/pgcert.pem {dir}/old"},
        Misuse{"RegisterIntoFolder", "mkdir -p {dir}/store/registry.reg",
               STORE COMREG ORVPAY41_MODULE_PATH, 1,
               "the registry store {dir}/store/registry.reg is a folder, not a store file", ""},
        Misuse{"RegisterIntoForeignFile", "mkdir {dir}/store && echo 'not a store' > "
               "{dir}/store/registry.reg", STORE COMREG ORVPAY41_MODULE_PATH, 1,
               "the registry store {dir}/store/registry.reg is not a registry store file",
               "grep -q 'not a store' {dir}/store/registry.reg"},
        Misuse{"RegisterBelowFile", "touch {dir}/store", STORE COMREG ORVPAY41_MODULE_PATH, 1,
               "the registry store {dir}/store/registry.reg cannot be made: {dir}/store is not "
               "a folder", ""},
        Misuse{"UnregisterFromNoStore", "", STORE COMREG "-u " ORVPAY41_MODULE_PATH, 0,
               "nothing to unregister: the registry store {dir}/store/registry.reg does not "
               "exist", "test ! -e {dir}/store"},
        Misuse{"DemoOnHostName", "", "TMPDIR={dir} " PAYDEMO_PATH " --address localhost", 2,
               "paydemo: --address 'localhost' is not a dotted IPv4 address",
               "test -z \"$(ls -A {dir})\""}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

#define PENDINGCANCEL PENDINGCANCEL_PATH " "
#define MODULE_FOLDER "mkdir -p {dir}/log {dir}/key"
// A journal with one cancel to deliver, and gateway addresses where nothing listens.
#define UNDELIVERED                                                                   \
  MODULE_FOLDER " && printf 'PENDING\\t20261212000000\\t3\\t0\\t-\\tTQ==\\tT-1\\n' "      \
                "> {dir}/log/ORVpendingcancel.rec && printf 'primary = 127.0.17.9\\n"      \
                "first_backup = 127.0.17.9\\nsecond_backup = 127.0.17.9\\n' > {dir}/orvpay41.conf"

// The recovery as cron runs it: a folder it cannot use is an error with the reason, and a
// cancel it could not deliver is counted as pending with the cause, never as sent.
INSTANTIATE_TEST_SUITE_P(
    Recovery, ToolMisuse,
    ::testing::Values(
        Misuse{"NoFolder", "", PENDINGCANCEL, 2, "usage: pendingcancel MODULE_DIR", ""},
        Misuse{"UnknownOption", "", PENDINGCANCEL "--now", 2, "unknown option '--now'", ""},
        Misuse{"MissingFolder", "", PENDINGCANCEL "{dir}/nothere", 3,
               "pendingcancel: {dir}/nothere: No such file or directory", ""},
        Misuse{"NotAModuleFolder", "mkdir {dir}/log", PENDINGCANCEL "{dir}", 3,
               "pendingcancel: {dir} is not a payment module folder: it has no key/ folder", ""},
        Misuse{"JournalIsAFifo", MODULE_FOLDER " && mkfifo {dir}/log/ORVpendingcancel.rec",
               PENDINGCANCEL "{dir}", 3,
               "pendingcancel: {dir}/log/ORVpendingcancel.rec: it is not a regular file", ""},
        Misuse{"BrokenConfiguration",
               UNDELIVERED " && echo 'primary = gateway' > {dir}/orvpay41.conf",
               PENDINGCANCEL "{dir}", 3,
               "pendingcancel: {dir}/orvpay41.conf line 1: not a usable dotted IPv4 address",
               "! grep -q SENT {dir}/log/ORVpendingcancel.rec"},
        Misuse{"GatewayDown", UNDELIVERED, PENDINGCANCEL "{dir}", 1,
               "STILL_PENDING T-1: its withdrawal was not delivered; connection refused "
               "127.0.17.9:9102\npendingcancel: 0 withdrawn at the gateway, 1 still pending",
               "grep -q 'FAIL(9403)' {dir}/log/ORVpendingcancel.rec"},
        Misuse{"NothingToDo", MODULE_FOLDER, PENDINGCANCEL "{dir}", 0,
               "pendingcancel: 0 withdrawn at the gateway, 0 still pending, 0 kept", ""}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

TEST(GatewayMisuse, PortTakenIsNamedWithTheReason) {
  const net::Session session;
  const net::Socket taken = net::Listen({*net::ParseIpv4("127.0.17.2"), 9102}, 1);
  ASSERT_TRUE(taken.IsOpen());
  const test::Outcome outcome = test::Shell(TESTGATEWAY "127.0.17.2");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output,
            "testgateway: test gateway: cannot listen on 127.0.17.2:9102: Address already in use "
            "(WSA 10048)\n");
}

// Every tool answers --help with its usage on standard output and status 0.
TEST(ToolHelp, AnswersWithUsage) {
  for (const char* tool : {COMREG_PATH, ORVKEYS_PATH, TESTGATEWAY_PATH, PAYDEMO_PATH,
                           GWPROBE_PATH, PENDINGCANCEL_PATH}) {
    const test::Outcome outcome = test::Shell(std::string(tool) + " --help 2>/dev/null");
    EXPECT_EQ(outcome.status, 0) << tool;
    EXPECT_EQ(outcome.output.find("usage: "), 0u) << tool << ": " << outcome.output;
  }
}

// What the tools print after success: the key files written, the store registered into, and
// the store left without a lock file beside it.
TEST(ToolSuccess, SaysWhatWasWritten) {
  const ScratchFolder scratch;
  const std::string dir = scratch.path();
  const test::Outcome keys = test::Shell(ORVKEYS "merchant " + dir + " shop01 phrase");
  EXPECT_EQ(keys.status, 0) << keys.output;
  EXPECT_EQ(keys.output, "wrote " + dir + "/key/shop01/keypass.enc\nwrote " + dir +
                             "/key/shop01/mpriv.pem\nwrote " + dir + "/gateway/shop01/mpub.pem\n");
  const test::Outcome forced = test::Shell(ORVKEYS "--force merchant " + dir + " shop01 phrase");
  EXPECT_EQ(forced.status, 0) << forced.output;

  const std::string store = dir + "/store/registry.reg";
  for (const char* option : {"", "-u "}) {
    const test::Outcome outcome = test::Shell("COM_REGISTRY_FILE=" + store + " " COMREG +
                                              option + ORVPAY41_MODULE_PATH);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("the registry store " + store + "\n"), std::string::npos)
        << outcome.output;
  }
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir + "/store"))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"registry.reg"});
}

// One rule for addresses, with one wording: the C++ check that the tools and the override
// file use, and the CMake check of the compiled-in values.
TEST(AddressRule, IsTheSameInCMake) {
  const struct {
    const char* address;
    const char* problem;
  } cases[] = {
      {"127.0.0.1", ""},
      {"10.1.2.3", ""},
      {"300.1.1.1", "has a number above 255"},
      {"0.0.0.0", "is 0.0.0.0, which names no host"},
      {"255.255.255.255", "is 255.255.255.255, the broadcast address"},
      {"1.2.3", "is not a dotted IPv4 address"},
      {"1.2.3.4.5", "is not a dotted IPv4 address"},
      {"01.2.3.4", "is not a dotted IPv4 address"},
      {"1.2.3.", "is not a dotted IPv4 address"},
      {"localhost", "is not a dotted IPv4 address"},
      {"", "is not a dotted IPv4 address"},
  };
  for (const auto& c : cases) {
    const std::string problem = net::HostAddressProblem(c.address);
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << "'" << c.address << "': " << problem;
    EXPECT_EQ(problem.empty(), *c.problem == '\0') << c.address;
    const test::Outcome cmake =
        test::Shell(std::string(CMAKE_PATH) + " -DADDRESS='" + c.address +
                    "' -P " SOURCE_DIR "/cmake/HostAddress.cmake");
    EXPECT_EQ(cmake.output, problem + "\n") << "'" << c.address << "'";
  }
}

// Configuration stops on a gateway address the rule refuses, naming the variable.
TEST(AddressRule, StopsConfiguration) {
  const ScratchFolder scratch;
  const test::Outcome outcome =
      test::Shell(std::string(CMAKE_PATH) + " -S " SOURCE_DIR " -B " + scratch.path() +
                  " -DGATEWAY_PRIMARY_ADDRESS=0.0.0.0");
  EXPECT_NE(outcome.status, 0);
  EXPECT_NE(outcome.output.find("GATEWAY_PRIMARY_ADDRESS '0.0.0.0' is 0.0.0.0, which names no host"),
            std::string::npos)
      << outcome.output;
}

// The README's commands name programs below build/normal (or $b, which stands for it): the
// default build makes every one of them.
TEST(Readme, EveryProgramItShowsIsBuilt) {
  std::ifstream in(SOURCE_DIR "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), {});
  const std::regex shown(R"((build/normal/|\$b/)([A-Za-z0-9_./-]*[A-Za-z0-9_]))");
  int checked = 0;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), shown);
       it != std::sregex_iterator(); ++it) {
    const std::string path = (*it)[2];
    if (readme.compare(it->position() + it->length(), 1, "/") == 0) continue;  // a folder
#ifdef NO_BENCH
    if (path.starts_with("bench/")) continue;
#endif
    EXPECT_TRUE(fs::is_regular_file(BUILD_DIR "/" + path)) << path;
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

}  // namespace
