// Secrets in the log of real runs: every action type the test gateway serves, run with the
// debug switch (every field and message dumped) and, for the signed payments, failing on a bad
// reply signature without it (the dumps of the failure path); and every type run with every
// field a script can set. The log's bytes are then searched
// for every secret the test put in or the gateway answered; only what the redaction rules allow
// may show (the first 6 and last 4 digits of a card number).
#include <gtest/gtest.h>

#include <regex>

#include "acknowledgement.h"
#include "action_type.h"
#include "fields.h"
#include "payment_world.h"

namespace orv {
namespace {

using test::Fields;
using test::PaymentWorld;
using testgw::PriceOf;
using testgw::Scenario;
using Strings = std::vector<std::string>;

// What a card number must not show: itself, nor a digit more than the first 6 or last 4.
Strings Card(const std::string& number) {
  return {number, number.substr(0, 7), number.substr(number.size() - 5)};
}

// A value too short to search for alone, as it would follow an item or dump label.
Strings Short(const std::string& value) { return {":" + value, ": " + value, "=" + value}; }

Strings Join(std::initializer_list<Strings> parts) {
  Strings all;
  for (const Strings& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Fields Sealed(const std::string& block) {
  std::string sessionKey, encrypted;
  EXPECT_EQ(SealRequestData(test::KeyDirectory::GatewayPublicKey().get(), block, sessionKey,
                            encrypted),
            1);
  return {{"sessionkey", sessionKey}, {"encrypted", encrypted}};
}

struct Case {
  std::string type;
  Fields fields;        // over the merchant's and a card payment's fields
  bool failingToo;      // also run without debug, failing on the reply's signature
  Strings forbidden;
};

void RunCase(const PaymentWorld& world, const Case& c, const std::string& price, bool debug) {
  const auto t = world.NewTransaction(c.type);
  world.SetPayment(*t, price);
  for (const auto& [name, value] : c.fields) t->fields.SetNamedField(name, value);
  if (debug) t->fields.SetNamedField("debug", "true");
  StartAction(*t);
  if (t->awaitingAck) RunAcknowledgement(*t);
  EXPECT_EQ(t->logFailed, 0) << c.type;
}

TEST(LogSecrets, NoRunOfAnyTypeShowsMoreThanTheRulesAllow) {
  PaymentWorld world(12);
  const Strings keyPhrase = {test::kKeyPhrase};
  const Case cases[] = {
      {"securepay",
       Sealed("CardNumber: 4518229765430011\r\nCardExpire: 2907\r\nCardQuota: 00\r\n"), true,
       Join({Card("4518229765430011"), Short("2907")})},
      {"formpay",
       {{"paymethod", "Card"}, {"cardnumber", "4518229765430011"}, {"cardexpy", "29"},
        {"cardexpm", "07"}, {"cardquota", "00"}, {"quotainterest", "0"},
        {"authentification", "00"}, {"authfield1", "af1-7d3c"}, {"authfield2", "af2-9e1b"},
        {"authfield3", "af3-5a2f"}, {"passwd", "pw-card-61"}, {"cavv", "cavv-Q1w2E3"},
        {"xid", "xid-R4t5Y6"}, {"ocbnumber", "9430118877665544"}, {"price1", "1000"},
        {"price2", "500"}, {"ocbpasswd", "pw-ocb-83"}},
       true,
       Join({Card("4518229765430011"), Card("9430118877665544"), Short("2907"),
             {"CARDEXPY:29", "CARDEXPM:07", "af1-7d3c", "af2-9e1b", "af3-5a2f", "pw-card-61",
              "cavv-Q1w2E3", "xid-R4t5Y6", "pw-ocb-83"}})},
      {"formpay",
       {{"paymethod", "cms"}, {"bankcode", "04"}, {"bankaccount", "acct-55501234"},
        {"regnumber", "rrn-8001017654321"}},
       true, {"acct-55501234", "rrn-8001017654321"}},
      {"reqrealbill",
       {{"billkey", "BKbill-5521"}, {"regnumber", "rrn-7002021234567"}, {"cardpass", "cp-8x"},
        {"cardquota", "00"}, {"quotainterest", "0"}},
       true, {"BKbill-5521", "rrn-7002021234567", "cp-8x"}},
      // The gateway answers a billing registration with the billing key and the card password.
      {"formauth_bill",
       {{"cardnumber", "5409871234560099"}, {"cardexpy", "31"}, {"cardexpm", "01"},
        {"authfield1", "af1-b1"}, {"authfield2", "af2-b2"}},
       false,
       Join({Card("5409871234560099"), Short("3101"), {"af1-b1", "af2-b2", "BillKey=BK"}})},
      {"receipt",
       {{"cr_price", "1000"}, {"sup_price", "900"}, {"tax", "100"}, {"srvc_price", "0"},
        {"reg_num", "rrn-6503031111111"}, {"useopt", "0"}},
       false, {"rrn-6503031111111"}},
      {"ocbquery", {{"ocbnumber", "9430227766554433"}}, false, Card("9430227766554433")},
      {"escrow", {{"escrowtype", "dr"}, {"escrowmsg", "dlv=1&bankaccount=acct-escrow-77"}},
       false, {"acct-escrow-77"}},
  };
  for (const Case& c : cases) {
    RunCase(world, c, "1000", true);
    if (c.failingToo) RunCase(world, c, PriceOf(Scenario::BadSignature), false);
  }
  // The gateway did see the secrets: the runs reached it.
  EXPECT_GE(world.gateway.Exchanges().size(), std::size(cases));

  for (const Case& c : cases) {
    const std::string log = world.LogText(c.type);
    ASSERT_FALSE(log.empty()) << c.type;
    EXPECT_NE(log.find("MSG_TO_PG:["), std::string::npos) << c.type;
    for (const Strings& forbidden : {c.forbidden, keyPhrase})
      for (const std::string& secret : forbidden)
        EXPECT_EQ(log.find(secret), std::string::npos) << c.type << ": " << secret;
  }
  // What the rules allow of a card number is there, so the dumps did run.
  EXPECT_NE(world.LogText("formpay").find("CARDNUMBER:451822******0011"), std::string::npos);
  EXPECT_NE(world.LogText("ocbquery").find("943022******4433"), std::string::npos);
}

// A value for every field a script can set, telling its row apart: a secret one is what the log
// must not show, a clear one must never stand masked.
struct Marked {
  Fields fields;
  Strings secrets;
};

Marked MarkEveryRow() {
  Marked marked;
  int index = 10;
  for (const FieldRow& row : FieldRows()) {
    if (row.setName.empty()) continue;
    const std::string n = std::to_string(index++);
    std::string value;
    switch (row.secrecy) {
      case Secrecy::Clear:
      case Secrecy::Sealed: value = "clear" + n; break;
      case Secrecy::Secret: value = "Secret" + n + "q"; break;
      case Secrecy::CardNumber: value = "45" + n + "123456789012"; break;
      case Secrecy::ItemList: value = "price1=" + n + "&passwd=Secret" + n + "L"; break;
    }
    marked.fields.emplace_back(row.setName, value);
    if (row.secrecy == Secrecy::Secret) marked.secrets.push_back(value);
    if (row.secrecy == Secrecy::ItemList) marked.secrets.push_back("Secret" + n + "L");
    if (row.secrecy == Secrecy::CardNumber) {
      const Strings card = Card(value);
      marked.secrets.insert(marked.secrets.end(), card.begin(), card.end());
    }
  }
  return marked;
}

// Every type run with every field set, the debug switch on and the merchant's and a payment's
// own fields over the marks, so that the run reaches the gateway: no secret a row declares
// shows, and only what a row declares secret stands masked whole (so no clear item or label
// was left undeclared).
TEST(LogSecrets, EveryFieldOfEveryTypeWithTheDebugSwitch) {
  PaymentWorld world(59);
  const Marked marked = MarkEveryRow();
  const std::regex masked(R"(([A-Za-z0-9_]+)(: *|=)\*{6})");
  for (const ActionType& type : ActionTypes()) {
    const auto t = world.NewTransaction(type.name);
    for (const auto& [name, value] : marked.fields) t->fields.SetNamedField(name, value);
    t->fields.SetNamedField("type", std::string(type.name));
    t->fields.SetNamedField("escrowtype", "dr");
    world.SetPayment(*t, "1000");
    t->fields.SetNamedField("debug", "true");
    StartAction(*t);
    if (t->awaitingAck) RunAcknowledgement(*t);

    // The log writes a message's line breaks as "\r" and "\n": break the names apart there.
    const std::string log =
        std::regex_replace(world.LogText(type.name), std::regex(R"(\\[rn])"), "\n");
    EXPECT_NE(log.find("MSG_TO_PG:["), std::string::npos) << type.name;
    for (const std::string& secret : marked.secrets)
      EXPECT_EQ(log.find(secret), std::string::npos) << type.name << ": " << secret;
    for (std::sregex_iterator it(log.begin(), log.end(), masked), end; it != end; ++it) {
      const FieldRow* row = FindRow((*it)[1].str());
      EXPECT_TRUE(row && row->secrecy == Secrecy::Secret) << type.name << ": " << it->str();
    }
  }
}

}  // namespace
}  // namespace orv
