// A deployment made by hand with the real programs, step by step as the README gives them, into
// a scratch folder: a payment through the module, acknowledged, against `testgateway
// --payment` started as the README starts it; and the README's path to a first page of one's
// own under Apache with mod_php, its pages paying, cancelling and failing as a site's would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "module_support.h"
#include "net/net.h"
#include "orvpay41/security.h"
#include "payment_object.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kMid[] = "shopmall01";  // ten characters, as the transaction identifier needs
constexpr char kKeyPhrase[] = "shop key phrase";
constexpr int kOutputWaitMs = 30'000;  // a guard only: waits end on the awaited output

// The test gateway program, running until the object goes, with its standard output kept.
class GatewayProgram {
 public:
  GatewayProgram(const std::string& keyDirectory, const std::string& address) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    const char* argv[] = {TESTGATEWAY_PATH, "--payment", keyDirectory.c_str(), address.c_str(),
                          nullptr};
    if (::posix_spawn(&pid_, TESTGATEWAY_PATH, &actions, nullptr, const_cast<char**>(argv),
                      environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    reader_ = std::thread([this, fd = ends[0]] { Read(fd); });
  }
  ~GatewayProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    reader_.join();
  }
  GatewayProgram(const GatewayProgram&) = delete;
  GatewayProgram& operator=(const GatewayProgram&) = delete;

  // True once the output holds `text`; false when the program ended or the guard ran out.
  bool AwaitOutput(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kOutputWaitMs), [&] {
      return output_.find(text) != std::string::npos || ended_;
    }) && output_.find(text) != std::string::npos;
  }
  std::string Output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  void Read(int fd) {
    char buffer[512];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      std::lock_guard lock(mutex_);
      output_.append(buffer, static_cast<size_t>(n));
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
  std::thread reader_;
};

class HandDeployment : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "deployment_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    site_ = pattern;
    store_ = site_ + "/registry/registry.reg";
    setenv("COM_REGISTRY_FILE", store_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("COM_REGISTRY_FILE");
    fs::remove_all(site_);
  }

  // The README's steps, with the site folder for the module's folder and for the gateway's
  // key folder, and the scratch store for the web server's.
  // `gatewayAddress`: one of these tests' own, so that they may run at the same time.
  void Deploy(bool withLogFolder, const std::string& gatewayAddress = "127.0.17.1") {
    std::string conf;
    for (const char* name : {"primary", "first_backup", "second_backup", "test"})
      conf += std::string(name) + " = " + gatewayAddress + "\\n";
    const std::string steps =
        "set -e; cd " + site_ + "; cp " ORVPAY41_MODULE_PATH " liborvpay41.so; " +
        (withLogFolder ? "mkdir log; chmod 0770 log; " : "") +
        ORVKEYS_PATH " gateway .; " ORVKEYS_PATH " merchant . " + kMid + " '" + kKeyPhrase +
        "'; printf '" + conf + "' > orvpay41.conf; " COMREG_PATH " " + site_ +
        "/liborvpay41.so";
    const test::Outcome outcome = test::Shell(steps);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
  }

  // A card payment as a shop's order page makes it, with card data sealed for the gateway the
  // module's certificate names; returns the handle.
  int StartPayment(paydemo::PaymentObject& object) {
    orv::EvpPkeyPtr gatewayKey;
    std::string sessionKey, encrypted;
    EXPECT_EQ(orv::ReadGatewayCertificate(site_ + "/key/pgcert.pem", gatewayKey), 1);
    EXPECT_EQ(orv::SealRequestData(gatewayKey.get(),
                                   "CardNumber: 4111111111111111\r\nCardExpire: 0312\r\n"
                                   "CardQuota: 00\r\n",
                                   sessionKey, encrypted),
              1);
    const int handle = object.Initialize();
    object.SetActionType(handle, "securepay");
    for (const auto& [name, value] :
         {std::pair<const char*, std::string>{"mid", kMid}, {"admin", kKeyPhrase},
          {"pgid", "SHOPPG0001"}, {"uip", "127.0.0.1"}, {"url", "http://127.0.0.1/order"},
          {"price", "1000"}, {"currency", "WON"}, {"paymethod", "Card"}, {"goodname", "book"},
          {"buyername", "buyer"}, {"buyertel", "010-0000-0000"}, {"buyeremail", "b@example.com"},
          {"sessionkey", sessionKey}, {"encrypted", encrypted}})
      object.SetField(handle, name, value);
    object.StartAction(handle);
    return handle;
  }

  std::string site_;
  std::string store_;
};

TEST_F(HandDeployment, PaymentWithAckSucceeds) {
  ASSERT_NO_FATAL_FAILURE(Deploy(true));
  GatewayProgram gateway(site_, "127.0.17.1");
  ASSERT_TRUE(gateway.AwaitOutput("serving payments")) << gateway.Output();

  paydemo::PaymentObject object;
  const int handle = StartPayment(object);
  EXPECT_EQ(object.GetResult(handle, "resultcode"), "00") << object.GetResult(handle, "resultmsg");
  const std::string tid = object.GetResult(handle, "tid");
  EXPECT_EQ(object.Ack(handle), "SUCCESS");
  object.Destroy(handle);

  EXPECT_TRUE(gateway.AwaitOutput(": Ack tid=" + tid)) << gateway.Output();
  EXPECT_NE(gateway.Output().find(": PayIt mid=shopmall01 tid=" + tid + " result=00\n"),
            std::string::npos)
      << gateway.Output();
  EXPECT_TRUE(fs::is_directory(site_ + "/log")) << "the module writes its log there";
  EXPECT_FALSE(fs::is_empty(site_ + "/log"));
}

// Without the log folder the payment fails with the system's code, and the web server's error
// log (standard error) is told which file could not be opened and why.
TEST_F(HandDeployment, MissingLogFolderIsNamedOnStandardError) {
  ASSERT_NO_FATAL_FAILURE(Deploy(false));
  const std::string errors = site_ + "/stderr.txt";
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  std::string resultmsg;
  {
    paydemo::PaymentObject object;
    const int handle = StartPayment(object);
    EXPECT_EQ(object.GetResult(handle, "resultcode"), "01");
    resultmsg = object.GetResult(handle, "resultmsg");
    object.Destroy(handle);
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  EXPECT_EQ(resultmsg.rfind("[9406]", 0), 0u) << resultmsg;
  std::ifstream in(errors);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written.rfind("orvpay41: cannot open the transaction log " + site_ +
                              "/log/ORVsecurepay_shopmall01_",
                          0),
            0u)
      << written;
  EXPECT_NE(written.find(".log: No such file or directory\n"), std::string::npos) << written;
}

// What recovery did is in orvlog: an approval whose page was killed awaiting its Ack, and one
// whose withdrawal the module could not deliver, both withdrawn by pendingcancel; orvlog
// --tid and --summary show the withdrawal, and nothing still awaiting Ack.
TEST_F(HandDeployment, OrvlogTellsWhatRecoveryDid) {
  ASSERT_NO_FATAL_FAILURE(Deploy(true, "127.0.17.5"));
  std::optional<GatewayProgram> gateway(std::in_place, site_, "127.0.17.5");
  ASSERT_TRUE(gateway->AwaitOutput("serving payments")) << gateway->Output();
  // The page pays, tells its TID and waits, approved, until it is killed.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t page = ::fork();
  ASSERT_GE(page, 0);
  if (page == 0) {
    ::close(ends[0]);
    paydemo::PaymentObject object;
    const int handle = StartPayment(object);
    const std::string told = object.GetResult(handle, "tid") + "\n";
    if (::write(ends[1], told.data(), told.size()) < 0) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string killed;
  for (char byte; ::read(ends[0], &byte, 1) == 1 && byte != '\n';) killed += byte;
  ::close(ends[0]);
  ::kill(page, SIGKILL);
  ::waitpid(page, nullptr, 0);
  ASSERT_FALSE(killed.empty());
  const test::Outcome first = test::Shell(PENDINGCANCEL_PATH " " + site_);
  EXPECT_NE(first.output.find("CANCELED " + killed + ": "), std::string::npos) << first.output;

  // The gateway stops before the next page ends without Ack: the withdrawal waits in the
  // journal until pendingcancel delivers it.
  std::string undelivered;
  {
    paydemo::PaymentObject object;
    const int handle = StartPayment(object);
    ASSERT_EQ(object.GetResult(handle, "resultcode"), "00");
    undelivered = object.GetResult(handle, "tid");
    gateway.reset();
    object.Destroy(handle);
  }
  gateway.emplace(site_, "127.0.17.5");
  ASSERT_TRUE(gateway->AwaitOutput("serving payments")) << gateway->Output();
  const test::Outcome second = test::Shell(PENDINGCANCEL_PATH " " + site_);
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find(undelivered + ": "), std::string::npos) << second.output;

  const test::Outcome summary = test::Shell(ORVLOG_PATH " --summary " + site_);
  EXPECT_NE(summary.output.find("approvals           2\n"), std::string::npos) << summary.output;
  EXPECT_NE(summary.output.find("withdrawals         2 (by the page 0, by the module 0, by "
                                "recovery 2)\nwithdrawals pending 0 "),
            std::string::npos)
      << summary.output;
  EXPECT_NE(summary.output.find("awaiting Ack        0\n"), std::string::npos) << summary.output;
  for (const std::string& tid : {killed, undelivered}) {
    const test::Outcome story = test::Shell(ORVLOG_PATH " --tid " + tid + " " + site_);
    EXPECT_NE(story.output.find("WAIT ACK INVOKING"), std::string::npos) << story.output;
    EXPECT_NE(story.output.find("> RECOVERY TID " + tid + " ("), std::string::npos)
        << story.output;
    EXPECT_NE(story.output.find("> NET CANCEL OK("), std::string::npos) << story.output;
    EXPECT_NE(story.output.find("== journal " + tid + "\nHOLD\t"), std::string::npos)
        << story.output;
    EXPECT_NE(story.output.find("\nSENT\t"), std::string::npos) << story.output;
  }
}

// A client that does not frame its request is told nothing but reset; the operator is told
// why on the gateway's output.
TEST_F(HandDeployment, UnframedRequestIsExplainedByTheGateway) {
  ASSERT_NO_FATAL_FAILURE(Deploy(true, "127.0.17.4"));
  GatewayProgram gateway(site_, "127.0.17.4");
  ASSERT_TRUE(gateway.AwaitOutput("serving payments")) << gateway.Output();

  const net::Session session;
  const net::Socket client = net::TcpSocket();
  ASSERT_TRUE(net::Connect(client, {*net::ParseIpv4("127.0.17.4"), 9102}));
  ASSERT_EQ(net::Send(client, "hello gateway\r\n"), 15);
  char byte = 0;
  EXPECT_LT(net::Receive(client, &byte, 1), 0);  // reset

  EXPECT_TRUE(gateway.AwaitOutput(
      "unreadable request: the length prefix announces 1751477356 bytes, more than 1048576 (a "
      "request is a four-byte big-endian length, then that many bytes); connection reset\n"))
      << gateway.Output();
}

// ---- Under Apache, as the README's "Your first payment page" sets it up

// The name=value lines a page answered.
std::map<std::string, std::string> Answer(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

constexpr char kMerchantLogin[] = "-u 'merchant:merchant password'";

// The README's site on an address and port of its own (tests of the same program may run at
// once), in a folder below the build.
class ApacheDeployment : public ::testing::Test {
 protected:
  ApacheDeployment(const char* address = "127.0.17.8", const char* port = "8178",
                   const char* folder = "apache-site")
      : address_(address), port_(port), site_(std::string(BUILD_DIR "/tests/tools/") + folder) {}

  std::string Script(const char* action) const {
    return std::string(SOURCE_DIR "/tests/tools/apache_deployment.sh ") + action + " " + site_ +
           " " BUILD_DIR " " + address_ + " " + port_;
  }
  void SetUp() override {
#ifdef NO_APACHE
    GTEST_SKIP() << "Apache's PHP cannot load the sanitizer build of the extension";
#endif
    const test::Outcome started = test::Shell(Script("start"));
    ASSERT_EQ(started.status, 0) << started.output;
  }
  void TearDown() override {
#ifndef NO_APACHE
    test::Shell(Script("stop"));
#endif
  }

  // The page at pay.example, the README's host name, reached at this site's address: the
  // lines it answered, and its HTTP status as "status". A form posts; without one, a GET.
  std::map<std::string, std::string> Request(const std::string& page, const std::string& form = "",
                                             const std::string& curlOptions = "") const {
    std::string command = "curl -sS --max-time 120 -w 'status=%{http_code}\\n' " + curlOptions +
                          " --resolve pay.example:" + port_ + ":" + address_;
    std::istringstream fields(form);
    for (std::string field; std::getline(fields, field, '&');)
      command += " --data-urlencode '" + field + "'";
    const test::Outcome outcome = test::Shell(command + " http://pay.example:" + port_ + "/" + page);
    EXPECT_EQ(outcome.status, 0) << page << ": " << outcome.output;
    return Answer(outcome.output);
  }

  // The test gateway's ledger: one JSON line per approval, Ack and cancel.
  std::string Ledger() const {
    std::ifstream in(site_ + "/ledger.jsonl");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  std::string address_, port_, site_;
};

// A buyer who posts a price of their own, and the name of other goods, pays the merchant's
// price for the goods the goodid names.
constexpr char kOrder[] =
    "goodid=book&price=1&goodname=anything&buyername=buyer&buyertel=010-0000-0000&"
    "buyeremail=buyer@example.com&cardnumber=4111111111111111&cardexpy=30&cardexpm=12&"
    "cardquota=00";

// The README's pages pay at the merchant's price (the module sealing the card, then the page
// sealing it), the merchant cancels, and the day's log reads back through orvlog. Then what a
// component writes to standard error is in Apache's error log while the page that made it
// fail is still being served, and the worker that served it lives on.
TEST_F(ApacheDeployment, ReadmePagesPayAndStandardErrorReachesTheLogAtOnce) {
  auto formpay = Request("formpay.php", kOrder);
  EXPECT_EQ(formpay["resultcode"], "00") << formpay["resultmsg"];
  EXPECT_EQ(formpay["ack"], "SUCCESS");
  auto securepay = Request("securepay.php", kOrder);
  EXPECT_EQ(securepay["resultcode"], "00") << securepay["resultmsg"];
  EXPECT_EQ(securepay["ack"], "SUCCESS");
  for (const std::string& tid : {formpay["tid"], securepay["tid"]})
    EXPECT_NE(Ledger().find("\"tid\":\"" + tid + "\",\"mid\":\"shopmall01\",\"price\":\"1000\"}"),
              std::string::npos)
        << Ledger();
  EXPECT_EQ(Request("formpay.php", "goodid=nothing&price=1")["status"], "422");

  const std::string token = Request("cancel.php", "", kMerchantLogin)["csrf"];
  auto cancel = Request("cancel.php", "tid=" + formpay["tid"] + "&csrf=" + token, kMerchantLogin);
  EXPECT_EQ(cancel["resultcode"], "00") << cancel["resultmsg"];

  const std::string module = site_ + "/srv/pay";
  const test::Outcome summary = test::Shell(ORVLOG_PATH " --summary " + module);
  EXPECT_EQ(summary.status, 0) << summary.output;
  for (const char* line : {"approvals           2\n", "acknowledgements    2\n",
                           "withdrawals         0 ", "awaiting Ack        0\n"})
    EXPECT_NE(summary.output.find(line), std::string::npos) << line << summary.output;
  const test::Outcome payment = test::Shell(ORVLOG_PATH " --tid " + formpay["tid"] + " " + module);
  EXPECT_NE(payment.output.find("> PG 소켓 연결 시작\n"), std::string::npos) << payment.output;
  EXPECT_NE(payment.output.find("> ACK CHECKSUM OK\n"), std::string::npos) << payment.output;
  EXPECT_NE(payment.output.find("\n1 transaction(s)\n"), std::string::npos) << payment.output;
  for (const char* file : {"/liborvpay41.so", "/com.so", "/www/formpay.php"})
    EXPECT_EQ(fs::status(module + file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read)
        << file << ": the modes step 1's table gives";

  for (const char* component : {"payment", "sms"}) {
    auto answer = Request(std::string("checks/error_log.php?component=") + component);
    EXPECT_EQ(answer["in_error_log"], "yes") << component;
    ASSERT_FALSE(answer["worker"].empty()) << component;
    EXPECT_TRUE(fs::exists("/proc/" + answer["worker"])) << component;
    if (std::string(component) == "payment") {
      EXPECT_EQ(answer["resultmsg"].rfind("[9301]", 0), 0u) << answer["resultmsg"];
    } else {
      EXPECT_EQ(answer["result"], "NULL");
    }
  }
  std::ifstream in(site_ + "/apache/error.log");
  const std::string errors((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(errors.find("merchant key phrase"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("tulipmoss7"), std::string::npos) << errors;
}

class ApacheDeploymentCancel : public ApacheDeployment {
 protected:
  ApacheDeploymentCancel() : ApacheDeployment("127.0.17.9", "8179", "apache-site-cancel") {}
};

// Only the merchant cancels: the site asks for the password, and a cancel without a token of
// the merchant's own fetch (another site's form posted through the merchant's browser) or on a
// site that forgot the password is refused before it reaches the gateway.
TEST_F(ApacheDeploymentCancel, OnlyTheMerchantCancels) {
  const std::string tid = Request("formpay.php", kOrder)["tid"];
  ASSERT_FALSE(tid.empty());
  const std::string token = Request("cancel.php", "", kMerchantLogin)["csrf"];
  ASSERT_FALSE(token.empty());
  const std::string expiry = token.substr(0, token.find('.'));
  const struct {
    const char* what;
    std::string page, form, login, status;
  } cases[] = {
      {"anyone", "cancel.php", "tid=" + tid, "", "401"},
      {"anyone with the token", "cancel.php", "tid=" + tid + "&csrf=" + token, "", "401"},
      {"a wrong password", "cancel.php", "tid=" + tid + "&csrf=" + token,
       "-u 'merchant:guess'", "401"},
      {"no token", "cancel.php", "tid=" + tid, kMerchantLogin, "403"},
      {"a forged token", "cancel.php", "tid=" + tid + "&csrf=" + expiry + "." + std::string(64, '0'),
       kMerchantLogin, "403"},
      {"a token whose expiry was moved", "cancel.php",
       "tid=" + tid + "&csrf=" + std::to_string(std::stoll(expiry) + 86400) +
           token.substr(expiry.size()),
       kMerchantLogin, "403"},
      {"a site without the password", "unguarded/cancel.php", "tid=" + tid + "&csrf=" + token, "",
       "403"},
  };
  for (const auto& refused : cases) {
    auto answer = Request(refused.page, refused.form, refused.login);
    EXPECT_EQ(answer["status"], refused.status) << refused.what;
    EXPECT_NE(answer["resultcode"], "00") << refused.what;
  }
  EXPECT_EQ(Ledger().find("\"event\":\"cancel\""), std::string::npos) << Ledger();

  auto cancel = Request("cancel.php", "tid=" + tid + "&csrf=" + token, kMerchantLogin);
  EXPECT_EQ(cancel["resultcode"], "00") << cancel["resultmsg"];
  EXPECT_NE(Ledger().find("\"event\":\"cancel\",\"kind\":\"ReqCancel\",\"tid\":\"" + tid +
                          "\",\"outcome\":\"cancelled\""),
            std::string::npos)
      << Ledger();
}

}  // namespace
