// Each misuse of an operator tool, through the real program: the status and a message that
// says what is wrong. Also the address rule, which the tools, the override file and CMake
// must apply alike.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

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
    // mkdtemp rewrites the six X characters in place in the string's own buffer, so on success
    // `pattern` names the folder it made; on failure `path_` stays empty, which the parameterized
    // test asserts against before running anything.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // remove_all deletes the folder together with everything the tools wrote below it: keys, stores,
  // logs and journals.
  ~ScratchFolder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  // Empty when mkdtemp failed; otherwise the absolute path of the made folder, with no trailing
  // slash, so "{dir}/key" joins cleanly.
  std::string path_;
};

// Returns the file's inode number, or 0 when stat fails. Comparing two results tells a file
// rewritten in place (same inode) from a new file renamed over the old name (different inode).
ino_t Inode(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// "{dir}" in `text` replaced by `dir`.
std::string WithFolder(std::string text, const std::string& dir) {
  // Each pass searches again from the start, so every occurrence is replaced; 5 is the length of
  // "{dir}". Example: "ls {dir}/a {dir}/b" with dir "/tmp/x" becomes "ls /tmp/x/a /tmp/x/b".
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

// One row of a misuse table. Every string field except `name` goes through WithFolder before use,
// so rows can name paths inside the scratch folder.
struct Misuse {
  const char* name;
  const char* setup;    // shell commands run first in the scratch folder {dir}; "" for none
  const char* command;  // the misuse
  // The exact exit status the shell command must report; a row expecting 0 checks a warning or a
  // harmless no-op rather than a refusal.
  int status;
  // Matched as a substring, so the output may hold more lines, such as usage text, around it.
  const char* message;  // found in the output
  // Checks what the misuse must not have done, such as making {dir}/key or overwriting a planted
  // file; run only after the status and message checks.
  const char* after;    // a shell test that must hold afterwards; "" for none
};

// googletest calls this overload to print a parameter in failure reports and test listings, so a
// failing row is shown by its name instead of as a byte dump of the struct.
void PrintTo(const Misuse& m, std::ostream* os) { *os << m.name; }

class ToolMisuse : public ::testing::TestWithParam<Misuse> {};

// Order matters: the setup must succeed or the case stops there, then the misuse runs once, then
// status, message and the after-check are each judged on their own, so one failure still reports
// the rest.
TEST_P(ToolMisuse, IsRefusedWithItsReason) {
  const Misuse& m = GetParam();
  const ScratchFolder scratch;
  // With an empty path, "{dir}/store" would become "/store" and the commands would act on real
  // system paths, so the case stops here instead.
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  // Tested by its first character: an empty setup string means nothing to prepare.
  if (*m.setup) {
    ASSERT_EQ(test::Shell(WithFolder(m.setup, dir)).status, 0) << m.setup;
  }

  const test::Outcome outcome = test::Shell(WithFolder(m.command, dir));

  EXPECT_EQ(outcome.status, m.status) << outcome.output;
  // The message also gets the folder substituted, because many expected messages quote the full
  // paths the tool was given.
  EXPECT_NE(outcome.output.find(WithFolder(m.message, dir)), std::string::npos) << outcome.output;
  // Example: for KeysMisspelledCommand, "test ! -e {dir}/key" proves a rejected command created
  // nothing.
  if (*m.after) {
    EXPECT_EQ(test::Shell(WithFolder(m.after, dir)).status, 0) << m.after;
  }
}

// Each tool macro is the tool's path followed by one space, so adjacent string literals join into
// a command line: TESTGATEWAY "localhost" becomes the gateway path, a space, then "localhost".
#define COMREG COMREG_PATH " "
#define ORVKEYS ORVKEYS_PATH " "
#define TESTGATEWAY TESTGATEWAY_PATH " "
#define PAYDEMO PAYDEMO_PATH " "
// The probe always runs with DISPLAY and WAYLAND_DISPLAY removed, so its expected messages do not
// depend on the desktop session the tests happen to run in.
#define GWPROBE "env -u DISPLAY -u WAYLAND_DISPLAY " GWPROBE_PATH " "
#define ORVLOG ORVLOG_PATH " "
// A shell variable assignment in front of a command, which sets COM_REGISTRY_FILE for that one
// command only; {dir} in it is replaced later with the rest of the command text.
#define STORE "COM_REGISTRY_FILE={dir}/store/registry.reg "
// A shared library that is no component: the crypto library the tools themselves load.
#define NOT_A_COMPONENT \
  "cp \"$(ldd " ORVKEYS_PATH " | awk '/libcrypto/ {print $3}')\" {dir}/plain.so"

// The name generator uses each row's `name` as the test name, so names must be unique and made
// only of letters, digits and underscores, as googletest requires.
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
        Misuse{"KeysMisspelledCommand", "", ORVKEYS "merchnt {dir} shopmall01 phrase", 2,
               "orvkeys: unknown command 'merchnt' (gateway or merchant)", "test ! -e {dir}/key"},
        Misuse{"KeysMisspelledOption", "", ORVKEYS "--froce gateway {dir}", 2,
               "orvkeys: unknown option '--froce'", "test ! -e {dir}/key"},
        Misuse{"KeysOneWordTooMany", "", ORVKEYS "gateway {dir} extra", 2,
               "orvkeys: gateway takes DIRECTORY, not 2 argument(s): 'extra' is one too many", ""},
        Misuse{"KeysForNineCharacterMerchant", "", ORVKEYS "merchant {dir} shopmall1 phrase", 1,
               "unusable merchant ID 'shopmall1' (9 characters): the module makes its transaction "
               "identifiers from a merchant ID of 10 characters", "test ! -e {dir}/key"},
        Misuse{"KeysIntoMissingFolder", "", ORVKEYS "gateway {dir}/srv/pay", 1,
               "orvkeys: the folder {dir}/srv/pay does not exist; make it first",
               "test ! -e {dir}/srv"},
        Misuse{"KeysOverPlantedLink",
               ORVKEYS "merchant {dir} shopmall01 phrase && echo precious > {dir}/precious && "
               "ln -sf {dir}/precious {dir}/key/shopmall01/mpriv.pem",
               ORVKEYS "--force merchant {dir} shopmall01 phrase", 1,
               "orvkeys: {dir}/key/shopmall01/mpriv.pem is a symbolic link where a key file goes; "
               "nothing written (remove the link)",
               "grep -qx precious {dir}/precious && test -L {dir}/key/shopmall01/mpriv.pem"},
        Misuse{"KeysIntoFolderOthersMayWrite", "mkdir {dir}/key && chmod 0777 {dir}/key",
               ORVKEYS "gateway {dir}", 0,
               "orvkeys: warning: {dir}/key is writable by users other than its owner (mode "
               "0777), who could replace the keys; chmod go-w {dir}/key",
               "test -f {dir}/key/pgcert.pem"},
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
        Misuse{"RegisterMisspelledOption", "", COMREG "-x " ORVPAY41_MODULE_PATH, 2,
               "comreg: unknown option '-x'", ""},
        Misuse{"RegisterTwoModules", "", COMREG ORVPAY41_MODULE_PATH " extra.so", 2,
               "comreg: one module at a time: 'extra.so' is one too many", ""},
        Misuse{"RegisterNoComponent", NOT_A_COMPONENT, STORE COMREG "{dir}/plain.so", 1,
               "comreg: {dir}/plain.so is not a component (no DllRegisterServer)",
               "test ! -e {dir}/store"},
        Misuse{"UnregisterWhatWasNeverRegistered",
               STORE COMREG ORVPAY41_MODULE_PATH " && " STORE COMREG "-u " ORVPAY41_MODULE_PATH,
               STORE COMREG "-u " ORVPAY41_MODULE_PATH, 0,
               "was not registered in the registry store {dir}/store/registry.reg; nothing "
               "changed", ""},
        Misuse{"GatewayMisspelledOption", "", TESTGATEWAY "--paymnt {dir}", 2,
               "testgateway: unknown option '--paymnt'", ""},
        Misuse{"GatewayPaymentWithoutFolder", "", TESTGATEWAY "--payment", 2,
               "testgateway: --payment takes the key folder", ""},
        Misuse{"DemoMisspelledOption", "", PAYDEMO "--kep", 2,
               "paydemo: unknown argument '--kep'", ""},
        Misuse{"ProbeMisspelledOption", "", GWPROBE "--folder {dir}", 2,
               "gwprobe: unknown option '--folder'", ""},
        Misuse{"ProbeHostName", "", GWPROBE "localhost", 2,
               "gwprobe: 'localhost' is neither a folder nor a usable address: it is not a "
               "dotted IPv4 address", ""},
        Misuse{"ProbeTwoArguments", "", GWPROBE "{dir} 127.0.0.1", 2,
               "gwprobe: '127.0.0.1' is one argument too many", ""},
        Misuse{"ProbeFolderWithBrokenConf",
               "printf 'primry = 127.0.0.1\\n' > {dir}/orvpay41.conf",
               GWPROBE "{dir}", 1,
               "gwprobe: {dir}/orvpay41.conf line 1: unknown name (the module fails every "
               "payment at the connect step)", ""},
        Misuse{"ProbeFolderWithBrokenServerLine", "printf 'server = 3/2\\n' > {dir}/orvpay41.conf",
               GWPROBE "{dir}", 1,
               "gwprobe: {dir}/orvpay41.conf line 1: not K/N with 1 <= K <= N <= 100 (the module "
               "fails every payment at the connect step)", ""},
        Misuse{"LogMisspelledOption", "", ORVLOG "--dat 261213 {dir}", 2,
               "orvlog: unknown option '--dat'", ""},
        Misuse{"LogWithoutFolder", "", ORVLOG "--summary", 2,
               "orvlog: name the module folder (the one holding log/)", ""},
        Misuse{"LogOfMissingFolder", "", ORVLOG "{dir}/srv/pay", 1,
               "orvlog: the module folder {dir}/srv/pay does not exist or is not a folder", ""},
        Misuse{"LogOfFolderWithoutLogs", "mkdir {dir}/log", ORVLOG "--date 261213 {dir}", 1,
               "orvlog: no transaction logs of 261213 in {dir}/log", ""},
        Misuse{"LogAtNoTime", "", ORVLOG "--from 9 {dir}", 2,
               "orvlog: '9' is not a time of day as HH:MM", ""},
        Misuse{"LogOfMissingServerList", "", ORVLOG "--servers {dir}/farm.txt", 2,
               "orvlog: cannot read the server list {dir}/farm.txt", ""},
        Misuse{"DemoOnHostName", "", "TMPDIR={dir} " PAYDEMO_PATH " --address localhost", 2,
               "paydemo: --address 'localhost' is not a dotted IPv4 address",
               "test -z \"$(ls -A {dir})\""}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

// Same pattern as the tool macros above: the recovery tool's path plus a space for its arguments.
#define PENDINGCANCEL PENDINGCANCEL_PATH " "
// A folder with log/ and key/, the two folders pendingcancel checks for; NotAModuleFolder shows
// that a missing key/ is refused with status 3.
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
        Misuse{"BrokenServerLine", UNDELIVERED " && echo 'server = 0/2' >> {dir}/orvpay41.conf",
               PENDINGCANCEL "{dir}", 3,
               "pendingcancel: {dir}/orvpay41.conf line 4: not K/N with 1 <= K <= N <= 100",
               "! grep -q SENT {dir}/log/ORVpendingcancel.rec"},
        Misuse{"GatewayDown", UNDELIVERED, PENDINGCANCEL "{dir}", 1,
               "STILL_PENDING T-1: its withdrawal was not delivered; connection refused "
               "127.0.17.9:9102\npendingcancel: 0 withdrawn at the gateway (0 cancelled, 0 "
               "unknown to it), 1 still pending",
               "grep -q 'FAIL(9403)' {dir}/log/ORVpendingcancel.*.rec"},
        Misuse{"NothingToDo", MODULE_FOLDER, PENDINGCANCEL "{dir}", 0,
               "pendingcancel: 0 withdrawn at the gateway (0 cancelled, 0 unknown to it), 0 "
               "still pending, 0 kept",
               ""},
        // Run by root, it writes as the web server's user: the files it seals and makes stay
        // that user's, who goes on writing them.
        Misuse{"RunByRoot",
               UNDELIVERED " && printf 'SENT\\t20200101000000\\tCANCELED\\tT-1\\n' >> "
               "{dir}/log/ORVpendingcancel.rec && printf 'PENDING\\t20261212000000\\t3\\t0\\t-"
               "\\tTQ==\\tT-2\\n' >> {dir}/log/ORVpendingcancel.rec && chmod 755 {dir} && "
               "chown -R www-data:www-data {dir}/log",
               PENDINGCANCEL "{dir}", 1,
               "1 still pending, 0 kept for pages still running, 0 finished journal segments "
               "dropped, the journal sealed for the day",
               "test \"$(stat -c '%U:%G' {dir}/log/* | sort -u)\" = 'www-data:www-data' && "
               "{ setpriv --reuid=www-data --regid=www-data --init-groups " PENDINGCANCEL
               "{dir}; test $? = 1; }"},
        Misuse{"RunByAnotherUser",
               MODULE_FOLDER " && touch {dir}/log/ORVpendingcancel.rec && chmod 755 {dir} && "
               "chown -R www-data:www-data {dir}/log",
               "setpriv --reuid=daemon --regid=daemon --clear-groups " PENDINGCANCEL "{dir}", 3,
               "pendingcancel: run it as www-data, the owner of {dir}/log/ORVpendingcancel.rec "
               "(crontab -u www-data): as daemon it would write files there that the web server "
               "cannot use",
               ""}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

TEST(GatewayMisuse, PortTakenIsNamedWithTheReason) {
  const net::Session session;
  const net::Socket taken = net::Listen({*net::ParseIpv4("127.0.17.2"), 9102}, 1);
  ASSERT_TRUE(taken.IsOpen());
  // Unlike the table rows, the whole output is compared exactly, including the trailing newline
  // and the WSA error number placed beside the system's text.
  const test::Outcome outcome = test::Shell(TESTGATEWAY "127.0.17.2");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output,
            "testgateway: test gateway: cannot listen on 127.0.17.2:9102: Address already in use "
            "(WSA 10048)\n");
}

// Every tool answers --help with its usage on standard output and status 0.
TEST(ToolHelp, AnswersWithUsage) {
  // Every tool path used by the tables above, pendingcancel included.
  for (const char* tool : {COMREG_PATH, ORVKEYS_PATH, TESTGATEWAY_PATH, PAYDEMO_PATH,
                           GWPROBE_PATH, ORVLOG_PATH, PENDINGCANCEL_PATH}) {
    // Standard error is discarded, so a usage text printed only there would leave the output empty
    // and fail the check below.
    const test::Outcome outcome = test::Shell(std::string(tool) + " --help 2>/dev/null");
    EXPECT_EQ(outcome.status, 0) << tool;
    // find returning 0 means the output begins with "usage: ", not merely contains it somewhere.
    EXPECT_EQ(outcome.output.find("usage: "), 0u) << tool << ": " << outcome.output;
  }
}

// What the tools print after success: the folders made and the key files written (a file
// replaced is a new file, renamed into place), the store registered into, and the store left
// without a lock file beside it.
TEST(ToolSuccess, SaysWhatWasWritten) {
  const ScratchFolder scratch;
  const std::string dir = scratch.path();
  // First run into an empty folder: every folder is reported as made, parents before children,
  // then each key file as written, in this fixed order.
  const test::Outcome keys = test::Shell(ORVKEYS "merchant " + dir + " shopmall01 phrase");
  EXPECT_EQ(keys.status, 0) << keys.output;
  EXPECT_EQ(keys.output, "made " + dir + "/key\nmade " + dir + "/key/shopmall01\nmade " + dir +
                             "/gateway\nmade " + dir + "/gateway/shopmall01\nwrote " + dir +
                             "/key/shopmall01/keypass.enc\nwrote " + dir +
                             "/key/shopmall01/mpriv.pem\nwrote " + dir +
                             "/gateway/shopmall01/mpub.pem\n");
  const std::string key = dir + "/key/shopmall01/mpriv.pem";
  // Remembered so the forced run below can be shown to put a new file in place rather than rewrite
  // the old one.
  const ino_t first = Inode(key);
  const test::Outcome forced =
      test::Shell(ORVKEYS "--force merchant " + dir + " shopmall01 phrase");
  EXPECT_EQ(forced.status, 0) << forced.output;
  // The folders already exist from the first run, so a forced run must report no "made" lines,
  // only the files it wrote.
  EXPECT_EQ(forced.output.find("made "), std::string::npos) << forced.output;
  // A new inode shows the replacement key was written to a new file and renamed over mpriv.pem.
  EXPECT_NE(Inode(key), first);
  // The replaced key must be readable and writable by its owner only, mode 0600, with no group or
  // other bits.
  EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  const std::string store = dir + "/store/registry.reg";
  // Registers, then unregisters the same module against the same store; both runs must succeed and
  // name the store on a line of its own.
  for (const char* option : {"", "-u "}) {
    const test::Outcome outcome = test::Shell("COM_REGISTRY_FILE=" + store + " " COMREG +
                                              option + ORVPAY41_MODULE_PATH);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("the registry store " + store + "\n"), std::string::npos)
        << outcome.output;
  }
  // After unregistering, the store folder must hold only the store file itself: no lock file or
  // leftover temporary beside it.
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
    // rfind(x, 0) == 0 checks that the problem starts with the expected text. For an empty
    // expected text it is always 0, so the next check is the one that requires no problem for
    // accepted addresses.
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << "'" << c.address << "': " << problem;
    EXPECT_EQ(problem.empty(), *c.problem == '\0') << c.address;
    // Runs the CMake script in script mode with the same address. It must print exactly the C++
    // wording plus a newline, and a bare "\n" for accepted addresses. The single quotes make an
    // empty address reach CMake as an empty value.
    const test::Outcome cmake =
        test::Shell(std::string(CMAKE_PATH) + " -DADDRESS='" + c.address +
                    "' -P " SOURCE_DIR "/cmake/HostAddress.cmake");
    EXPECT_EQ(cmake.output, problem + "\n") << "'" << c.address << "'";
  }
}

// Configuration stops on a gateway address the rule refuses, naming the variable.
TEST(AddressRule, StopsConfiguration) {
  // Configures the whole project into a scratch build folder with a primary gateway address the
  // rule refuses.
  const ScratchFolder scratch;
  const test::Outcome outcome =
      test::Shell(std::string(CMAKE_PATH) + " -S " SOURCE_DIR " -B " + scratch.path() +
                  " -DGATEWAY_PRIMARY_ADDRESS=0.0.0.0");
  EXPECT_NE(outcome.status, 0);
  // The expected text is the variable name, the quoted address, then the rule's own wording, the
  // same wording as AddressRule.IsTheSameInCMake.
  EXPECT_NE(outcome.output.find("GATEWAY_PRIMARY_ADDRESS '0.0.0.0' is 0.0.0.0, which names no host"),
            std::string::npos)
      << outcome.output;
}

// The README's commands name programs below build/normal (or $b, which stands for it): the
// default build makes every one of them.
TEST(Readme, EveryProgramItShowsIsBuilt) {
  std::ifstream in(SOURCE_DIR "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), {});
  // Group 1 is the prefix and group 2 the path, which must end in a letter, digit or underscore,
  // so trailing punctuation is left out. Example: "$b/tools/comreg." yields "tools/comreg";
  // "build/normal/bench/" yields "bench", which is followed by "/".
  const std::regex shown(R"((build/normal/|\$b/)([A-Za-z0-9_./-]*[A-Za-z0-9_]))");
  int checked = 0;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), shown);
       it != std::sregex_iterator(); ++it) {
    // Only group 2, relative to the build folder.
    const std::string path = (*it)[2];
    // A match followed directly by "/" shows a folder in the README text; one that names an
    // existing folder in the build is a folder too. Neither has to be a built program.
    if (readme.compare(it->position() + it->length(), 1, "/") == 0 ||
        fs::is_directory(BUILD_DIR "/" + path))
      continue;  // a folder
#ifdef NO_BENCH
    // Builds configured without benchmarks skip every path below bench/.
    if (path.starts_with("bench/")) continue;
#endif
    // Checks BUILD_DIR, so it holds only when the tests run against the default build the README
    // refers to.
    EXPECT_TRUE(fs::is_regular_file(BUILD_DIR "/" + path)) << path;
    ++checked;
  }
  // Requires more than ten programs checked, so a README change or a pattern that stops matching
  // cannot let the test pass with nothing examined.
  EXPECT_GT(checked, 10);
}

}  // namespace
