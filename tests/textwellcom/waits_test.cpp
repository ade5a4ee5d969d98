// Bounded database waits: a routine that outlasts the command time-out and a server that never
// answers the login both end the call with the driver's error. The waits are shortened here
// through SmsDatabase; the shipped ones stay 15 s and 30 s.
#include <gtest/gtest.h>

#include "silent_server.h"
#include "test_database.h"

namespace textwellcom {

namespace {

TEST(Waits, ShippedDefaults) {
  const SmsDatabase defaults;
  EXPECT_EQ(defaults.connectionString, SmsConnectionString());
  EXPECT_EQ(defaults.connectionTimeout, 15);
  EXPECT_EQ(defaults.commandTimeout, 30);
  EXPECT_EQ(ado::Connection::Create()->ConnectionTimeout(), 15);
  EXPECT_EQ(ado::Connection::Create()->CommandTimeout(), 30);
  EXPECT_EQ(ado::Command::Create()->CommandTimeout(), 30);
  CSMSSender sender;
  EXPECT_EQ(sender.Database().GetConnection()->ConnectionTimeout(), 15);
}

// The routine sleeps 20 s for the user "sleep"; a success would mean no limit was applied.
TEST(Waits, SleepingRoutineEndsAtTheCommandTimeout) {
  CSMSSender sender(SmsDatabase{.commandTimeout = 1});
  ASSERT_TRUE(sender.Connect("sleep", "", "secret")) << sender.Database().LastErrorText();
  EXPECT_EQ(sender.SendMessage("0212345678", "01012345678", "m", "200601010000", 0), "");

  // What the engine drops with the per-call recordset: the driver's own words.
  const ado::Ref<ado::Command> command = ado::Command::Create();
  command->PutActiveConnection(sender.Database().GetConnection());
  command->PutCommandText("SELECT pg_sleep(20)");
  command->PutCommandTimeout(1);
  try {
    command->Execute(ado::adCmdText);
    ADD_FAILURE() << "the command outlasted its time-out";
  } catch (const ado::Error& error) {
    EXPECT_NE(error.Description().find("statement timeout"), std::string::npos)
        << error.Description();
  }

  // The connection outlives the time-outs: the next command runs on it.
  command->PutCommandText("SELECT 1");
  EXPECT_NO_THROW(command->Execute(ado::adCmdText));
  EXPECT_TRUE(RecordedCalls("sleep").empty());
}

TEST(Waits, SilentServerEndsAtTheLoginTimeout) {
  SilentServer server("127.0.14.2");
  CSMSSender sender(
      SmsDatabase{.connectionString = SmsConnectionString("127.0.14.2"), .connectionTimeout = 1});
  EXPECT_FALSE(sender.Connect("user", "", "secret"));
  EXPECT_TRUE(server.Reached());
  EXPECT_FALSE(sender.Database().IsOpen());
  const std::string& text = sender.Database().LastErrorText();
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Connection String = " + SmsConnectionString("127.0.14.2"));
  EXPECT_NE(text.find("timeout expired"), std::string::npos) << text;
}

}  // namespace

}  // namespace textwellcom
