// The acknowledgement and the network cancel against the payment gateway on loopback. Each
// test owns the gateway address 127.97.<block>.1.
#include "acknowledgement.h"

#include <gtest/gtest.h>

#include <ctime>

#include "journal.h"
#include "payment_world.h"
#include "security_steps.h"
#include "sys/sys.h"

namespace orv {
namespace {

using test::PaymentWorld;
using testgw::PriceOf;
using testgw::Scenario;
using testgw::Standing;
using Lines = std::vector<std::string>;

// Returns the tail of `lines` from the first line equal to `first`. When `first` never occurs,
// find gives end() and the result is empty, so a missing marker fails the comparison instead of
// matching a shorter log.
Lines From(const Lines& lines, const std::string& first) {
  const auto at = std::find(lines.begin(), lines.end(), first);
  return Lines(at, lines.end());
}

// Each scenario makes the Ack fail at a different step: a wrong echo, no echo, or a reset after
// the reply. Every one must leave resultcode "01" with the scenario's message and an empty
// authcode. The connection must be closed, the net startups balanced, one network cancel logged,
// and the TID cancelled at the gateway.
TEST(Acknowledgement, AFailedAcknowledgementWithdrawsAndCancels) {
  PaymentWorld world(21);
  struct Case {
    Scenario scenario;
    std::string message;
    Lines lines;  // from "ACK STARTING" up to the network cancel
  };
  // PriceOf(scenario) is the price that makes the test gateway act out that scenario. The lines
  // stop before the cancel because the loop appends the cancel and END lines shared by all three
  // cases.
  const Case cases[] = {
      {Scenario::WrongEcho, "[9402][지불실패|ACK CHECKSUM FAIL]",
       {"INFO  ACK STARTING", "INFO  ACK SEND OK", "INFO  ACK RECV OK", "ERROR ACK CHECKSUM FAIL"}},
      {Scenario::NoEcho, "[9505][지불실패|ACK 수신 오류(ACK)]",
       {"INFO  ACK STARTING", "INFO  ACK SEND OK", "ERROR ACK RECV FAIL (RTV:9505 WSA:0)"}},
      {Scenario::ResetAfterReply, "[9503][지불실패|ACK 송신 오류]",
       {"INFO  ACK STARTING", "ERROR ACK SEND FAIL (RTV:9503 WSA:10054)"}},
  };
  for (const Case& c : cases) {
    const auto t = world.NewTransaction("securepay");
    world.SetPayment(*t, PriceOf(c.scenario));
    // Taken before StartAction, so equality after the Ack shows the failed run released every net
    // startup it took.
    const int startups = net::StartupCount();
    StartAction(*t);
    ASSERT_EQ(t->fields.resultcode, "00");
    ASSERT_FALSE(t->fields.authcode.empty());
    // Both waits make sure the reset is already there before the Ack is sent. Without them the
    // send could still succeed, and the expected SEND FAIL line with WSA 10054 would depend on
    // timing.
    if (c.scenario == Scenario::ResetAfterReply) {
      // The reset has arrived once the socket turns readable again after the reply.
      ASSERT_TRUE(world.server.AwaitOpenConnections(0, 5000));
      ASSERT_EQ(t->connection.WaitReadable(5000), 1);
    }

    // RunAcknowledgement gives 0 here and 1 for the accepted Ack further down, so 0 covers a
    // failed Ack as well as one never sent.
    EXPECT_EQ(RunAcknowledgement(*t), 0);
    const TransactionFields& f = t->fields;
    EXPECT_EQ(f.resultcode, "01");
    EXPECT_EQ(f.resultmsg, c.message);
    EXPECT_EQ(f.authcode, "");
    EXPECT_FALSE(t->connection.IsOpen());
    EXPECT_EQ(net::StartupCount(), startups);
    Lines expected = c.lines;
    expected.push_back("INFO  NET CANCEL OK(CANCELED)");
    // The END line carries the final message followed by a space and three newlines, exactly as
    // the run writes it.
    expected.push_back("INFO  END securepay " + c.message + " \n\n\n");
    EXPECT_EQ(From(world.Log("securepay", t->handle), "INFO  ACK STARTING"), expected);
    // The world is shared by all cases of the loop, so earlier cases have cancels too; only back()
    // belongs to this case.
    const std::vector<testgw::Exchange> cancels = world.gateway.ExchangesOf("TXNetCancel");
    ASSERT_FALSE(cancels.empty());
    EXPECT_EQ(cancels.back().tid, f.tid);
    EXPECT_TRUE(cancels.back().signatureVerified);
    EXPECT_EQ(world.gateway.StandingOf(f.tid), Standing::Cancelled);
  }
}

// After a successful Ack, a second call returns 0 and touches nothing: no exchange, the same
// authcode, no new log text, and the gateway still holds the TID as Acknowledged.
TEST(Acknowledgement, ASecondAckTouchesNothing) {
  PaymentWorld world(22);
  const auto t = world.NewTransaction("securepay");
  world.SetPayment(*t, "1000");
  StartAction(*t);
  ASSERT_EQ(RunAcknowledgement(*t), 1);
  // Snapshots taken after the first Ack, to compare against after the second.
  const std::string authcode = t->fields.authcode;
  const size_t exchanges = world.gateway.Exchanges().size();
  const std::string log = world.LogText("securepay");

  EXPECT_EQ(RunAcknowledgement(*t), 0);
  EXPECT_EQ(t->fields.resultcode, "00");
  EXPECT_EQ(t->fields.authcode, authcode);
  EXPECT_EQ(world.gateway.Exchanges().size(), exchanges);
  EXPECT_EQ(world.LogText("securepay"), log);  // the run's log is closed
  EXPECT_EQ(world.gateway.StandingOf(t->fields.tid), Standing::Acknowledged);
}

// A declined securepay run and an approved auth run both get a no-op Ack, since auth is not an
// acknowledged type. Each keeps its resultcode and adds no gateway exchange.
TEST(Acknowledgement, OnlyAnApprovedRunOfAnAcknowledgedTypeIsAcknowledged) {
  PaymentWorld world(23);
  struct Case {
    const char* type;
    std::string price;
    const char* resultcode;
  };
  const Case cases[] = {
      {"securepay", PriceOf(Scenario::Decline), "05"},
      {"auth", "1000", "00"},  // approved, but not an acknowledged type
  };
  for (const Case& c : cases) {
    const auto t = world.NewTransaction(c.type);
    world.SetPayment(*t, c.price);
    StartAction(*t);
    ASSERT_EQ(t->fields.resultcode, c.resultcode);
    const size_t exchanges = world.gateway.Exchanges().size();
    EXPECT_EQ(RunAcknowledgement(*t), 0) << c.type;
    EXPECT_EQ(t->fields.resultcode, c.resultcode) << c.type;
    EXPECT_EQ(world.gateway.Exchanges().size(), exchanges) << c.type;
  }
  // A transaction that never ran StartAction also returns 0, and its resultcode stays empty.
  const auto never = world.NewTransaction("securepay");
  EXPECT_EQ(RunAcknowledgement(*never), 0);
  EXPECT_EQ(never->fields.resultcode, "");
}

// Dropping the transaction while it awaits its Ack closes the gateway connection and releases its
// net startup. No cancel is sent, so the TID stays Approved.
TEST(Acknowledgement, ATransactionDestroyedWhileAwaitingAckLetsGo) {
  PaymentWorld world(24);
  auto t = world.NewTransaction("securepay");
  world.SetPayment(*t, "1000");
  const int startups = net::StartupCount();
  StartAction(*t);
  ASSERT_TRUE(t->awaitingAck);
  // One open connection shows the approved run kept its connection open for the Ack.
  ASSERT_TRUE(world.server.AwaitOpenConnections(1, 5000));
  const std::string tid = t->fields.tid;
  t.reset();
  EXPECT_TRUE(world.server.AwaitOpenConnections(0, 5000));
  EXPECT_EQ(net::StartupCount(), startups);
  EXPECT_EQ(world.gateway.StandingOf(tid), Standing::Approved);  // the gateway decides
}

// Emptying the price makes the second StartAction fail its field check. That failure still ends
// the first run's wait for the Ack and closes its connection.
TEST(Acknowledgement, StartingAgainWhileAwaitingAckLetsTheFirstRunGo) {
  PaymentWorld world(25);
  const auto t = world.NewTransaction("securepay");
  world.SetPayment(*t, "1000");
  const int startups = net::StartupCount();
  StartAction(*t);
  ASSERT_TRUE(t->awaitingAck);
  t->fields.SetNamedField("price", "");
  StartAction(*t);  // fails its field check
  EXPECT_EQ(t->fields.resultcode, "01");
  EXPECT_FALSE(t->awaitingAck);
  EXPECT_TRUE(world.server.AwaitOpenConnections(0, 5000));
  EXPECT_EQ(net::StartupCount(), startups);
}

// Calls the cancel steps directly. A TID the gateway never approved yields 1, with the gateway
// answering "01" to a signed request. Once the server stops listening, the same cancel yields
// kNetCancelConnectFailed.
TEST(NetCancel, AnswersConnectionFailureAndUnknownTransactions) {
  PaymentWorld world(26);
  TransactionFields f = world.keys.Fields(world.mid(), test::kKeyPhrase);
  f.SetNamedField("type", "securepay");
  f.tid = "a TID the gateway never approved";
  ASSERT_EQ(GetMerchantKey(f), 1);
  // No transaction run surrounds these sends, so the test holds its own net::Session while they
  // run.
  const net::Session session;
  const NetCancel cancel = MakeNetCancel(ApprovalOf(f, FindActionType("securepay")->netCancelKind));
  EXPECT_EQ(SendNetCancel(cancel, f.moduleDirectory), 1);  // NO_SUCH_TRANSACTION
  const std::vector<testgw::Exchange> cancels = world.gateway.ExchangesOf("TXNetCancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_TRUE(cancels[0].signatureVerified);
  EXPECT_EQ(cancels[0].resultCode, "01");
  world.server.StopListening();
  EXPECT_EQ(SendNetCancel(cancel, f.moduleDirectory), kNetCancelConnectFailed);
}

// Destroy, a second StartAction and the release of the creating object all end here.
TEST(Acknowledgement, AnApprovalNeverAcknowledgedIsWithdrawnAsItWasApproved) {
  // WithdrawApproval cancels with what was captured at approval. Port 9102 and the world's mid are
  // used even after tid, mid, spgip, type and test were overwritten.
  PaymentWorld world(27);
  const auto t = world.NewTransaction("securepay");
  world.SetPayment(*t, "1000");
  StartAction(*t);
  ASSERT_TRUE(t->awaitingAck);
  const std::string tid = t->fields.tid;
  // Nothing set after the approval redirects its withdrawal.
  for (const auto& [name, value] : test::Fields{{"tid", "another TID"},
                                                {"mid", "another"},
                                                {"spgip", "127.0.0.2"},
                                                {"type", "reqrealbill"},
                                                {"test", "true"}})
    SetField(*t, name, value);

  // Withdrawing clears the wait, closes the connection and turns the run into a 9408 failure with
  // an empty authcode.
  WithdrawApproval(*t);
  EXPECT_FALSE(t->awaitingAck);
  EXPECT_FALSE(t->connection.IsOpen());
  EXPECT_EQ(t->fields.resultcode, "01");
  EXPECT_EQ(t->fields.resultmsg, "[9408][지불실패|ACK 미호출]");
  EXPECT_EQ(t->fields.authcode, "");
  EXPECT_EQ(world.gateway.StandingOf(tid), Standing::Cancelled);
  const std::vector<testgw::Exchange> cancels = world.gateway.ExchangesOf("TXNetCancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].port, 9102);
  EXPECT_EQ(cancels[0].mid, world.mid());
  EXPECT_TRUE(cancels[0].signatureVerified);
  const Lines lines = world.Log("securepay", t->handle);
  EXPECT_EQ(From(lines, "ERROR ACK NOT INVOKED"),
            (Lines{"ERROR ACK NOT INVOKED", "INFO  NET CANCEL OK(CANCELED)",
                   "INFO  END securepay [9408][지불실패|ACK 미호출] \n\n\n"}));

  // Withdrawn once: nothing awaits any more.
  WithdrawApproval(*t);
  // The second WithdrawApproval finds nothing awaiting, so the count of cancels stays at one.
  EXPECT_EQ(world.gateway.ExchangesOf("TXNetCancel").size(), 1u);
}

// A cancel that cannot be delivered is journaled as Undelivered, and the gateway keeps the TID
// Approved. A later recovery delivers it exactly once.
TEST(Acknowledgement, ACancelThatCannotBeDeliveredIsKeptUntilItIs) {
  PaymentWorld world(28);
  const auto t = world.NewTransaction("securepay");
  world.SetPayment(*t, PriceOf(Scenario::NoEcho));
  StartAction(*t);
  ASSERT_TRUE(t->awaitingAck);
  const std::string tid = t->fields.tid;
  // Every network cancel connection is closed unread: each try fails to receive.
  world.server.SetOnAccept(testgw::OnAccept::Close);
  const int accepted = world.server.Accepted(9102);

  EXPECT_EQ(RunAcknowledgement(*t), 0);
  // Exactly one accept: the page makes a single cancel try and does not retry it.
  EXPECT_EQ(world.server.Accepted(9102) - accepted, 1);
  EXPECT_EQ(t->fields.resultcode, "01");
  EXPECT_EQ(t->fields.resultmsg, "[9405][지불실패|승인 취소 실패(재전송 대기)]");
  EXPECT_EQ(world.gateway.StandingOf(tid), Standing::Approved);
  EXPECT_EQ(From(world.Log("securepay", t->handle), "ERROR NET CANCEL FAIL(RTV:9405)"),
            (Lines{"ERROR NET CANCEL FAIL(RTV:9405)", "ERROR NET CANCEL PENDING (TID:" + tid + ")",
                   "INFO  END securepay [9405][지불실패|승인 취소 실패(재전송 대기)] \n\n\n"}));
  // The journal is read as raw text first, to check that the key phrase never appears in it.
  const std::string file = test::ReadFile(JournalPath(world.moduleDirectory()));
  EXPECT_EQ(file.find(test::kKeyPhrase), std::string::npos);
  const Journal journal = ParseJournal(file);
  ASSERT_EQ(journal.entries.size(), 1u);
  EXPECT_EQ(journal.entries[0].tid, tid);
  EXPECT_EQ(journal.entries[0].standing, orv::Standing::Undelivered);

  // The gateway is back: the cancel is delivered once, though its page still runs.
  world.server.SetOnAccept(testgw::OnAccept::Serve);
  const net::Session session;
  // Recovery with the gateway serving again cancels the journaled TID and reports why it was still
  // owed.
  RecoveryReport report = RecoverApprovals(world.moduleDirectory(), RecoveryTimeNow());
  ASSERT_EQ(report.recoveries.size(), 1u);
  EXPECT_EQ(report.recoveries[0].tid, tid);
  EXPECT_EQ(report.recoveries[0].outcome, "CANCELED");
  EXPECT_EQ(report.recoveries[0].cause, "its withdrawal was not delivered (FAIL(9405))");
  EXPECT_EQ(world.gateway.StandingOf(tid), Standing::Cancelled);
  EXPECT_TRUE(world.gateway.ExchangesOf("TXNetCancel").back().signatureVerified);
  // A second recovery finds nothing to do, and no further cancel reaches the gateway.
  report = RecoverApprovals(world.moduleDirectory(), RecoveryTimeNow());
  EXPECT_TRUE(report.recoveries.empty());
  EXPECT_EQ(world.gateway.ExchangesOf("TXNetCancel").size(), 1u);
}

// After a failed Ack the page makes one cancel try, bounded whatever the gateway does with
// it, and leaves the withdrawal to recovery.
TEST(Acknowledgement, APageTriesItsCancelOnceWithinItsLimit) {
  // Each case makes the gateway hold the cancel connection open without a complete reply, so only
  // the page's own limit can end the try.
  PaymentWorld world(29);
  struct Case {
    const char* what;
    testgw::Answer answer;  // to the network cancel
  };
  const Case cases[] = {
      {"silent", testgw::Silence(testgw::Then::ReadNext)},
      {"trickle cut short", testgw::Raw(std::string("\0\0", 2), testgw::Then::ReadNext)},
  };
  for (const Case& c : cases) {
    // Only requests whose body names TXNetCancel get the case's answer. The payment and its Ack
    // still go to the normal gateway, so NoEcho still reaches the cancel step.
    world.server.SetHandler([&](const testgw::Request& request) {
      return request.body.find("TXNetCancel") != std::string::npos ? c.answer
                                                                    : world.gateway(request);
    });
    const auto t = world.NewTransaction("securepay");
    // With a limit of 300 ms the whole Ack must still finish below kReplyDeadlineMs. This shows
    // the try stopped at netCancelLimitMs and not at the general reply deadline.
    t->netCancelLimitMs = 300;
    world.SetPayment(*t, PriceOf(Scenario::NoEcho));
    StartAction(*t);
    ASSERT_TRUE(t->awaitingAck) << c.what;
    const int accepted = world.server.Accepted(9102);
    const int64_t started = sys::MonotonicMs();

    EXPECT_EQ(RunAcknowledgement(*t), 0) << c.what;
    EXPECT_LT(sys::MonotonicMs() - started, kReplyDeadlineMs) << c.what;
    EXPECT_EQ(world.server.Accepted(9102) - accepted, 1) << c.what;
    EXPECT_EQ(t->fields.resultmsg, "[9405][지불실패|승인 취소 실패(재전송 대기)]") << c.what;
    // The last journal entry, not the only one, is checked, because the shared world keeps the
    // first case's entry.
    const Journal journal = ParseJournal(test::ReadFile(JournalPath(world.moduleDirectory())));
    EXPECT_EQ(journal.entries.back().tid, t->fields.tid) << c.what;
    EXPECT_EQ(journal.entries.back().standing, orv::Standing::Undelivered) << c.what;
  }
}

}  // namespace
}  // namespace orv
