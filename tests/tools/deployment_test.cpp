// A deployment made by hand with the real programs, step by step as the README's "Deploying by
// hand" gives them, into a scratch folder: then a payment through the module, acknowledged,
// against `testgateway --payment` started as the README starts it.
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
#include <mutex>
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

}  // namespace
