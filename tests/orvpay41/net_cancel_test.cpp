// The pending-cancel file: what goes in, and which records still count as pending.
#include "net_cancel.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "key_directory.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

TEST(PendingCancels, RecordsRoundTripUntilAFinalOutcome) {
  test::TempDirectory directory;
  fs::create_directories(directory.path() + "log");
  const std::string path = PendingCancelPath(directory.path());
  const NetCancel billing{ConnectionKind::Billing, 1, "127.0.0.9", "T-billing",
                          "TelmarCash: TXNetCancel\r\nTail: c2ln\nbmVk\n\r\n"};
  // A tab inside the TID (the last field) and an spgip that is no address.
  const NetCancel odd{ConnectionKind::NetCancel, 0, "bad\taddress", "T\todd", "M"};
  const NetCancel done{ConnectionKind::NetCancel, 0, "", "T-done", "M"};
  for (const NetCancel& cancel : {billing, odd, done})
    ASSERT_TRUE(AppendPendingCancel(directory.path(), cancel));

  std::string text = test::ReadFile(path);
  text += "SENT\t20261212000000\tCANCELED\tT-done\n";
  text += "SENT\t20261212000000\tFAIL(9403)\tT-billing\n";  // not final: still pending
  text += "PENDING\tbroken\n";
  text += "SENT\t20261212000000\tNO_SUCH_TRANSACTION\tT-unknown\n";
  const std::vector<NetCancel> pending = PendingCancels(text);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].kind, ConnectionKind::Billing);
  EXPECT_EQ(pending[0].testMode, 1);
  EXPECT_EQ(pending[0].spgip, "127.0.0.9");
  EXPECT_EQ(pending[0].tid, "T-billing");
  EXPECT_EQ(pending[0].message, billing.message);
  EXPECT_EQ(pending[1].spgip, "");
  EXPECT_EQ(pending[1].tid, "T\todd");

  // One record a line, whatever the message holds.
  size_t lines = 0;
  for (const char c : test::ReadFile(path)) lines += c == '\n';
  EXPECT_EQ(lines, 3u);
}

TEST(PendingCancels, WithoutALogDirectoryNothingIsRecorded) {
  test::TempDirectory directory;
  fs::remove_all(directory.path() + "log");
  EXPECT_FALSE(AppendPendingCancel(directory.path(), NetCancel{}));
  std::vector<ResendOutcome> outcomes;
  EXPECT_FALSE(ResendPendingCancels(directory.path(), outcomes));
}

}  // namespace
}  // namespace orv
