// SMSClient2 against the SMS test database (a real PostgreSQL server, see sms_database.sh):
// what each send hands to the stored procedures, and how failures come back to the script.
// Every test uses user IDs of its own, so tests may run in parallel on one database.
#include <gtest/gtest.h>

#include "sms_client.h"
#include "test_database.h"
#include "text/cp949.h"

namespace textwellcom {

namespace {

using std::nullopt;

// Holds one SMSClient2 created straight from the class, not through the registry; result_ is the
// [out] VARIANT that every send fills.
class Client : public ::testing::Test {
 protected:
  Client() {
    // Nulled first, so the destructor releases only an object that was really created; EXPECT is
    // used because a fatal assertion cannot return from a constructor.
    client_ = nullptr;
    EXPECT_EQ(com::CreateInstance<SMSClient2>(nullptr, ISMSClient2::kIid,
                                              reinterpret_cast<void**>(&client_)),
              S_OK);
  }
  ~Client() override {
    if (client_) client_->Release();
  }

  // The second argument is always "second"; the user ID also selects the rows that RecordedCalls
  // returns for the test.
  HRESULT Open(const char16_t* userId, const char16_t* password = u"secret") {
    return client_->OpenConnection(com::Bstr(userId).Get(), com::Bstr(u"second").Get(),
                                   com::Bstr(password).Get());
  }
  // Sends from fixed phone numbers; result_.Receive hands the VARIANT to the [out] parameter.
  HRESULT Send(const char16_t* reserve, const char16_t* message = u"", int32_t timeout = 0) {
    return client_->SendMessage(com::Bstr(u"0212345678").Get(), com::Bstr(u"01012345678").Get(),
                                com::Bstr(message).Get(), com::Bstr(reserve).Get(), timeout,
                                result_.Receive());
  }
  std::string Result() const {
    EXPECT_EQ(result_.vt, VT_BSTR);
    EXPECT_NE(result_.bstrVal, nullptr);  // an empty BSTR, never a null one
    return com::ToCp949(result_.bstrVal);
  }

  ISMSClient2* client_;
  com::Variant result_;
};

TEST_F(Client, SendMessageHandsEveryParameterInOrder) {
  ASSERT_EQ(Open(u"order"), S_OK);
  ASSERT_EQ(Send(u"200612251030", u"", 40000), S_OK);
  const std::string first = Result();
  EXPECT_EQ(first.substr(0, 3), "MSG");
  // An empty sender, a Korean message, a reservation with a dash and a negative timeout; the
  // record below shows the empty sender arriving as NULL and -5 passed unchanged.
  ASSERT_EQ(client_->SendMessageWithPolling(
                com::Bstr(u"").Get(), com::Bstr(u"01099998888").Get(),
                com::Bstr(u"안녕하세요, 문자 시험입니다").Get(), com::Bstr(u"2006-12-2510").Get(), -5,
                com::Bstr(u"http://127.0.0.1/poll?id=1").Get(), result_.Receive()),
            S_OK);
  // Each send gets a fresh message ID.
  EXPECT_NE(Result(), first);
  // A Recorded row holds procedure, user ID, password, sender, receiver, message, year, month,
  // day, hour, minute, timeout, polling URL and message ID, with nullopt for NULL; the empty first
  // message is NULL, and "2006-12-2510" splits into 2006, "-1", "2-" giving 2, 25 and 10.
  const std::vector<Recorded> expected = {
      {"SMS_SendMessage5", "order", "secret", "0212345678", "01012345678", nullopt, "2006", "12",
       "25", "10", "30", "40000", nullopt, first},
      {"SMS_SendMessageWithPolling", "order", "secret", nullopt, "01099998888",
       "안녕하세요, 문자 시험입니다", "2006", "-1", "2", "25", "10", "-5",
       "http://127.0.0.1/poll?id=1", Result()},
  };
  EXPECT_EQ(RecordedCalls("order"), expected);

  // The server holds the Korean text as the characters sent, not as bytes read in another
  // encoding: compared as UTF-8 on the server's side, whatever the client's encoding.
  const ado::Ref<ado::Connection> connection = ado::Connection::Create();
  connection->Open(SmsConnectionString(), "", "", 0);
  const ado::Ref<ado::Recordset> stored = ado::Recordset::Create();
  // Only the second call stored a message, so the one row read is the Korean text.
  stored->Open("SELECT encode(convert_to(Message, 'UTF8'), 'hex') AS Hex FROM SMS.Calls "
               "WHERE UserID = 'order' AND Message IS NOT NULL",
               connection, ado::adOpenStatic, ado::adLockReadOnly, ado::adCmdText);
  std::string hex;
  ASSERT_TRUE(ValueToText(stored->FieldValue("Hex"), "", hex));
  std::string expectedHex;
  // The source's CP949 literal is turned into UTF-8 and spelled in lower-case hex, the form
  // encode(..., 'hex') returns, so a byte 0xEC becomes "ec".
  for (const unsigned char c : text::Cp949ToUtf8("안녕하세요, 문자 시험입니다")) {
    expectedHex += "0123456789abcdef"[c >> 4];
    expectedHex += "0123456789abcdef"[c & 15];
  }
  EXPECT_EQ(hex, expectedHex);
}

TEST_F(Client, ReservationNumbersReachTheDatabase) {
  ASSERT_EQ(Open(u"reserve"), S_OK);
  // The reservation is five fixed-width numbers, four characters of year and two for each of the
  // rest: "abcd12251030" gives year 0, while any length other than twelve, empty included, falls
  // back to the time of the call.
  const struct {
    const char16_t* reserve;
    std::optional<Recorded> numbers;  // nullopt: the time of the call
  } kCases[] = {
      {u"200612251030", Recorded{"2006", "12", "25", "10", "30"}},
      {u"2006-12-2510", Recorded{"2006", "-1", "2", "25", "10"}},
      {u"abcd12251030", Recorded{"0", "12", "25", "10", "30"}},
      {u"", nullopt},
      {u"20061225", nullopt},
      {u"2006122510300", nullopt},
  };
  for (const auto& c : kCases) {
    // The clock is read on both sides of the send, so a minute boundary crossed during the call
    // still matches one of the two.
    const sys::LocalTime before = sys::Now();
    ASSERT_EQ(Send(c.reserve), S_OK);
    const sys::LocalTime after = sys::Now();
    // back() is the call this iteration just made, since every case sends under one user ID;
    // entries 6 to 10 are year to minute.
    const Recorded call = RecordedCalls("reserve").back();
    const Recorded numbers(call.begin() + 6, call.begin() + 11);
    const auto at = [](const sys::LocalTime& t) {
      return Recorded{std::to_string(t.year), std::to_string(t.month), std::to_string(t.day),
                      std::to_string(t.hour), std::to_string(t.minute)};
    };
    if (c.numbers) {
      EXPECT_EQ(numbers, *c.numbers);
    } else {
      EXPECT_TRUE(numbers == at(before) || numbers == at(after))
          << std::u16string_view(c.reserve).size();
    }
  }
}

TEST_F(Client, FailedSendsAnswerAnEmptyText) {
  // Each of these user IDs makes the send answer S_FALSE, and the result becomes an empty BSTR in
  // place of the old value.
  for (const char16_t* userId : {u"raise", u"no-id", u"empty-id"}) {
    ASSERT_EQ(Open(userId), S_OK);
    result_ = com::Variant(u"old value");  // an [out] that held something is freed, not leaked
    EXPECT_EQ(Send(u""), S_FALSE);
    EXPECT_EQ(Result(), "");
  }
}

TEST_F(Client, SendOutsideAnOpenConnection) {
  // Before any OpenConnection, a send fails without reaching the database.
  EXPECT_EQ(Send(u"200612251030"), S_FALSE);
  EXPECT_EQ(Result(), "");
  ASSERT_EQ(Open(u"shutdown"), S_OK);
  ASSERT_EQ(Send(u"200612251030"), S_OK);
  EXPECT_EQ(client_->ShutdownConnection(), S_OK);
  // A second ShutdownConnection on a closed connection still answers S_OK.
  EXPECT_EQ(client_->ShutdownConnection(), S_OK);
  EXPECT_EQ(Send(u"200612251030"), S_FALSE);
  EXPECT_EQ(Result(), "");
  // Only the send made while the connection was open was recorded.
  EXPECT_EQ(RecordedCalls("shutdown").size(), 1u);
  ASSERT_EQ(Open(u"shutdown"), S_OK);  // and again, on the same object
  EXPECT_EQ(Send(u"200612251030"), S_OK);
}

TEST_F(Client, SecondOpenConnectionReplacesTheAccount) {
  ASSERT_EQ(Open(u"first"), S_OK);
  // The second open replaces the first account with no shutdown between: nothing is recorded under
  // the first user ID, and the password recorded is the new one.
  ASSERT_EQ(Open(u"second-account", u"other"), S_OK);
  ASSERT_EQ(Send(u"200612251030"), S_OK);
  EXPECT_TRUE(RecordedCalls("first").empty());
  const std::vector<Recorded> calls = RecordedCalls("second-account");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][2], "other");
}

// ---- spreadsheet batches

class Batch : public Client {
 protected:
  // The file name is joined to SHEETS_DIR and passed as a BSTR built from CP949 text.
  HRESULT OpenSheet(const char* file) {
    return client_->OpenExcel(
        com::Bstr::FromCp949(std::string(SHEETS_DIR) + "/" + file).Get());
  }
  // One SendExcelMessageWithPolling: the result and the three [out] texts.
  struct Row {
    HRESULT hr;
    std::string sendPhone, receivePhone, messageId;
  };
  // Sends the current row with message "batch", reservation 200612251030 and timeout 30, and
  // checks that all three [out] values are non-null BSTRs even on S_FALSE.
  Row Next() {
    com::Variant sendPhone, receivePhone;
    const HRESULT hr = client_->SendExcelMessageWithPolling(
        sendPhone.Receive(), receivePhone.Receive(), com::Bstr(u"batch").Get(),
        com::Bstr(u"200612251030").Get(), 30, com::Bstr(u"").Get(), result_.Receive());
    for (const com::Variant* out : {&sendPhone, &receivePhone, &result_}) {
      EXPECT_EQ(out->vt, VT_BSTR);
      EXPECT_NE(out->bstrVal, nullptr);
    }
    return {hr, com::ToCp949(sendPhone.bstrVal), com::ToCp949(receivePhone.bstrVal), Result()};
  }
  static std::vector<std::string> Receivers(const std::string& userId) {
    std::vector<std::string> receivers;
    // The receiver is field 4; a NULL receiver is listed as the text NULL.
    for (const Recorded& call : RecordedCalls(userId)) receivers.push_back(call[4].value_or("NULL"));
    return receivers;
  }
};

TEST_F(Batch, ThreeRowsThenTheEnd) {
  ASSERT_EQ(Open(u"batch-three"), S_OK);
  ASSERT_EQ(OpenSheet("three_rows.xls"), S_OK);
  const std::pair<const char*, const char*> kRows[] = {
      {"0212345678", "01011112222"}, {"1588.", "01033334444"}, {"0312223333", "01055556666"}};
  for (const auto& [sender, receiver] : kRows) {
    const Row row = Next();
    EXPECT_EQ(row.hr, S_OK);
    EXPECT_EQ(row.sendPhone, sender);
    EXPECT_EQ(row.receivePhone, receiver);
    EXPECT_EQ(row.messageId.substr(0, 3), "MSG");
  }
  // Past the last row, each further call keeps answering S_FALSE with empty outputs.
  for (int i = 0; i < 2; ++i) {
    const Row end = Next();
    EXPECT_EQ(end.hr, S_FALSE);
    EXPECT_EQ(end.sendPhone + end.receivePhone + end.messageId, "");
  }
  const std::vector<Recorded> calls = RecordedCalls("batch-three");
  ASSERT_EQ(calls.size(), 3u);
  // The sheet supplies sender and receiver, Next supplies message, reservation and timeout, and
  // the empty polling URL is recorded as NULL.
  EXPECT_EQ(calls[1],
            (Recorded{"SMS_SendMessageWithPolling", "batch-three", "secret", "1588.",
                      "01033334444", "batch", "2006", "12", "25", "10", "30", "30", nullopt,
                      calls[1][13]}));
  EXPECT_EQ(client_->CloseExcel(), S_OK);
  // Closing twice answers S_OK, and after it Next has no row to send.
  EXPECT_EQ(client_->CloseExcel(), S_OK);
  EXPECT_EQ(Next().hr, S_FALSE);
}

TEST_F(Batch, EmptyReceiverStopsTheBatch) {
  ASSERT_EQ(Open(u"batch-stop"), S_OK);
  ASSERT_EQ(OpenSheet("empty_receiver.xls"), S_OK);
  EXPECT_EQ(Next().hr, S_OK);
  // An empty receiver stops the batch at that row: its sender is still reported, nothing is sent,
  // and repeated calls stay there.
  for (int i = 0; i < 3; ++i) {
    const Row stopped = Next();
    EXPECT_EQ(stopped.hr, S_FALSE);
    EXPECT_EQ(stopped.sendPhone, "0233334444");
    EXPECT_EQ(stopped.receivePhone, "");
    EXPECT_EQ(stopped.messageId, "");
  }
  EXPECT_EQ(Receivers("batch-stop"), std::vector<std::string>{"01011112222"});
}

TEST_F(Batch, NumericAndTextReceivers) {
  ASSERT_EQ(Open(u"batch-numbers"), S_OK);
  ASSERT_EQ(OpenSheet("receivers.xls"), S_OK);
  // The numeric receiver comes back without its leading zero and with a trailing point; the text
  // one comes back as written.
  EXPECT_EQ(Next().receivePhone, "1012345678.");
  EXPECT_EQ(Next().receivePhone, "01012345678");
  EXPECT_EQ(Receivers("batch-numbers"), (std::vector<std::string>{"1012345678.", "01012345678"}));
}

TEST_F(Batch, FailedSendMovesOn) {
  ASSERT_EQ(Open(u"raise"), S_OK);
  ASSERT_EQ(OpenSheet("three_rows.xls"), S_OK);
  const Row first = Next();
  // The failed send still moves the cursor on, so the next call reports the second row's sender.
  EXPECT_EQ(first.hr, S_FALSE);
  EXPECT_EQ(first.sendPhone, "0212345678");
  EXPECT_EQ(first.messageId, "");
  EXPECT_EQ(Next().sendPhone, "1588.");
}

// A cursor that fails to move on once a row went out: the send is still reported, and the row
// is not sent again by the calls that follow.
class StuckCursorSender : public CSMSSender {
 protected:
  // Throws as a closed recordset would whenever the sender tries to move past a row.
  void NextRow() override { throw ado::Error(ado::adErrObjectClosed, "ADODB.Recordset", ""); }
};

TEST(BatchFault, RowSentOnceWhenTheCursorFails) {
  StuckCursorSender sender;
  ASSERT_TRUE(sender.Connect("batch-stuck", "", "secret"));
  ASSERT_TRUE(sender.OpenExcel(std::string(SHEETS_DIR) + "/three_rows.xls"));
  const std::string_view when = "200612251030";
  std::string sendPhone, receivePhone;
  const std::string sent =
      sender.SendExcelMessageWithPolling(sendPhone, receivePhone, "batch", when, 30, "");
  // The first row is still sent and reported, despite the throw.
  EXPECT_EQ(sent.substr(0, 3), "MSG");
  EXPECT_EQ(sendPhone, "0212345678");
  EXPECT_EQ(receivePhone, "01011112222");
  for (int i = 0; i < 2; ++i) {
    std::string nextSend, nextReceive;
    // The following calls send nothing and answer empty texts, so the first row is never sent
    // twice.
    EXPECT_EQ(sender.SendExcelMessageWithPolling(nextSend, nextReceive, "batch", when, 30, ""), "");
    EXPECT_EQ(nextSend + nextReceive, "");
  }
  const std::vector<Recorded> calls = RecordedCalls("batch-stuck");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][13], sent);
  // Opening the sheet again is the script's own decision to start over.
  ASSERT_TRUE(sender.OpenExcel(std::string(SHEETS_DIR) + "/three_rows.xls"));
  EXPECT_NE(sender.SendExcelMessageWithPolling(sendPhone, receivePhone, "batch", when, 30, ""), "");
  EXPECT_EQ(RecordedCalls("batch-stuck").size(), 2u);
}

TEST_F(Batch, SheetsThatDoNotOpen) {
  ASSERT_EQ(Open(u"batch-none"), S_OK);
  EXPECT_EQ(Next().hr, S_FALSE);  // before any OpenExcel
  // Each of these makes OpenExcel answer S_FALSE, and Next then finds no row.
  for (const char* file : {"no_sheet1.xls", "not_a_workbook.xls", "absent.xls"}) {
    EXPECT_EQ(OpenSheet(file), S_FALSE) << file;
    const Row row = Next();
    EXPECT_EQ(row.hr, S_FALSE);
    EXPECT_EQ(row.sendPhone + row.receivePhone + row.messageId, "");
  }
  // A sheet that opens but has no data row answers S_FALSE on the first Next.
  ASSERT_EQ(OpenSheet("header_only.xls"), S_OK);
  EXPECT_EQ(Next().hr, S_FALSE);
  ASSERT_EQ(OpenSheet("three_rows.xls"), S_OK);
  EXPECT_EQ(OpenSheet("not_a_workbook.xls"), S_FALSE);  // the open sheet goes too
  EXPECT_EQ(Next().hr, S_FALSE);
  // None of these sheets sent anything.
  EXPECT_TRUE(RecordedCalls("batch-none").empty());
}

}  // namespace

}  // namespace textwellcom
