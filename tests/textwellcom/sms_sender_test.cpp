// The sending engine without a database: the reservation rule, the fixed connection string and
// the paths that fail before anything reaches a server.
#include <gtest/gtest.h>

#include <algorithm>

#include "database.h"
#include "sms_sender.h"
#include "text/cp949.h"

namespace textwellcom {

void PrintTo(const Reservation& r, std::ostream* out) {
  *out << r.year << "-" << r.month << "-" << r.day << " " << r.hour << ":" << r.minute;
}

namespace {

TEST(Reservation, TwelveCharactersAreReadWithoutChecks) {
  const sys::LocalTime now{2024, 3, 9, 17, 5, 44, 123};
  const Reservation kNow{2024, 3, 9, 17, 5};
  const struct {
    const char* reserve;
    Reservation expected;
  } kCases[] = {
      {"200612251030", {2006, 12, 25, 10, 30}},
      {"2006-12-2510", {2006, -1, 2, 25, 10}},
      {"abcd12251030", {0, 12, 25, 10, 30}},
      {" 12 1 2 3 4 ", {12, 1, 2, 3, 4}},
      {"", kNow},
      {"20061225", kNow},
      {"2006122510300", kNow},
  };
  for (const auto& c : kCases) EXPECT_EQ(ReservationFrom(c.reserve, now), c.expected) << c.reserve;
}

TEST(Sender, FixedConnectionString) {
  EXPECT_EQ(SmsConnectionString(),
            "Provider=SQLOLEDB;Data Source= 127.0.0.1,2433;Initial Catalog= SMS;User ID= "
            "SMSUser;Password= tulipmoss7;port=2433;");
}

TEST(Sender, SendWithoutConnectionSendsNothing) {
  CSMSSender sender;
  const std::string_view when = "200612251030";
  EXPECT_EQ(sender.SendMessage("0212345678", "01012345678", "hello", when, 0), "");
  EXPECT_EQ(sender.SendMessageWithPolling("0212345678", "01012345678", "hello", when, 0, "url"),
            "");
  sender.Disconnect();  // nothing open: nothing happens
  EXPECT_FALSE(sender.Database().IsOpen());
}

TEST(Sender, EmptySpreadsheetPathTellsStandardError) {
  CSMSSender sender;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(sender.OpenExcel(""));
  // One line in the error log: the message box's line break becomes a blank.
  std::string line = text::Cp949ToUtf8(kNoSpreadsheetMessage);
  std::replace(line.begin(), line.end(), '\n', ' ');
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + "\n");
  EXPECT_STREQ(kNoSpreadsheetMessage,
               "에러: 데이터를 저장한 엑세스 파일이 설정되지 않았습니다!\n"
               "메뉴의 환경설정=>엑세스경로설정에서 엑세스 파일을 지정해주세요.");
}

TEST(Sender, SpreadsheetSendWithoutSheet) {
  CSMSSender sender;
  std::string sendPhone = "in";
  std::string receivePhone = "in";
  const std::string_view when = "200612251030";
  EXPECT_EQ(sender.SendExcelMessageWithPolling(sendPhone, receivePhone, "m", when, 0, ""), "");
  EXPECT_EQ(sendPhone, "in");
  EXPECT_EQ(receivePhone, "in");
  sender.CloseExcel();  // nothing open: nothing happens
  EXPECT_FALSE(sender.OpenExcel(std::string(SHEETS_DIR) + "/not_a_workbook.xls"));
  EXPECT_EQ(sender.SendExcelMessageWithPolling(sendPhone, receivePhone, "m", when, 0, ""), "");
}

}  // namespace

namespace {

// A text parameter keeps the code page 949 bytes it was given for the provider, and still
// reads back as a text; any other value put afterwards replaces it.
TEST(Parameter, TextValueKeptAsGivenAndReadBack) {
  CADOParameter parameter(ado::adVarChar, 200, ado::adParamInput, "@Message");
  ASSERT_TRUE(parameter.SetValue(std::string("홍길동 0")));
  ASSERT_NE(parameter.GetParameter()->Text(), nullptr);
  EXPECT_EQ(*parameter.GetParameter()->Text(), "홍길동 0");
  EXPECT_EQ(parameter.GetParameter()->Value().vt, VT_BSTR);
  std::string text;
  ASSERT_TRUE(parameter.GetValue(text, ""));
  EXPECT_EQ(text, "홍길동 0");

  ASSERT_TRUE(parameter.SetValue(std::string()));
  EXPECT_EQ(parameter.GetParameter()->Text(), nullptr);
  EXPECT_EQ(parameter.GetParameter()->Value().vt, VT_NULL);
  ASSERT_TRUE(parameter.SetValue(40000));
  EXPECT_EQ(parameter.GetParameter()->Text(), nullptr);
  ASSERT_TRUE(parameter.GetValue(text, ""));
  EXPECT_EQ(text, "40000");
}

}  // namespace

}  // namespace textwellcom
