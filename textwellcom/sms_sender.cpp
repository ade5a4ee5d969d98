/*
 * Implements CSMSSender, which keeps the account from Connect. Each send turns its texts, the
 * parsed reservation and the timeout into the parameters of one stored procedure on the SMS
 * database, then reads back the message identifier the procedure writes. A spreadsheet batch opens
 * the workbook as its own connection, with a cursor over two columns of Sheet1. Each batch call
 * reads the current row, sends it through the polling procedure and moves the cursor on. ADO
 * errors are caught here and become false, an empty identifier or a line on standard error, and
 * spreadsheetStuck_ halts a batch whose cursor failed to advance.
 */
#include "sms_sender.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "base/base.h"
#include "database.h"
#include "text/cp949.h"

namespace textwellcom {

// Held as code page 949 bytes, since ShowMessage converts from that encoding; written when
// OpenSpreadsheet receives an empty path.
const char kNoSpreadsheetMessage[] =
    "에러: 데이터를 저장한 엑세스 파일이 설정되지 않았습니다!\n"
    "메뉴의 환경설정=>엑세스경로설정에서 엑세스 파일을 지정해주세요.";

namespace {

// The plain send; only kPollingProcedure receives @Polling.
constexpr char kSendMessageProcedure[] = "SMS.SMS_SendMessage5";
constexpr char kPollingProcedure[] = "SMS.SMS_SendMessageWithPolling";
// %s is the workbook path, inside double quotes so a path with spaces stays one value.
constexpr char kSpreadsheetConnectionFormat[] =
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"%s\";User ID=Admin;Password=;Extended "
    "properties=Excel 5.0";
// With the header's names this becomes SELECT [SendPhone], [ReceivePhone] FROM [Sheet1$].
constexpr char kQueryFormat[] = "SELECT [%s], [%s] FROM [%s$]";

// The procedures' parameters, in the order the database expects them.
struct ParameterRow {
  const char* name;
  ado::DataTypeEnum type;
  int32_t size;
  ado::ParameterDirectionEnum direction;
};
constexpr char kPolling[] = "@Polling";
// Send fills these by position: five texts, six numbers, then @Polling only for the polling
// procedure; @MessageID must stay last because the result is read from parameters.back().
constexpr ParameterRow kParameters[] = {
    {"@UserID", ado::adVarChar, 20, ado::adParamInput},
    {"@Password", ado::adVarChar, 20, ado::adParamInput},
    {"@SendPhone", ado::adVarChar, 15, ado::adParamInput},
    {"@ReceivePhone", ado::adVarChar, 15, ado::adParamInput},
    {"@Message", ado::adVarChar, 200, ado::adParamInput},
    {"@ReserveYear", ado::adInteger, 4, ado::adParamInput},
    {"@ReserveMonth", ado::adInteger, 4, ado::adParamInput},
    {"@ReserveDay", ado::adInteger, 4, ado::adParamInput},
    {"@ReserveHour", ado::adInteger, 4, ado::adParamInput},
    {"@ReserveMinute", ado::adInteger, 4, ado::adParamInput},
    {"@Timeout", ado::adInteger, 4, ado::adParamInput},
    {kPolling, ado::adVarChar, 1024, ado::adParamInput},
    {"@MessageID", ado::adVarChar, 20, ado::adParamOutput},
};

// A web server has no one to press OK: the message goes to standard error, which a server
// keeps in its log, in the encoding of the system's texts there.
void ShowMessage(const char* message) { sys::WriteErrorLine(text::Cp949ToUtf8(message)); }

}  // namespace

Reservation ReservationFrom(std::string_view reserve, const sys::LocalTime& now) {
  // Any length but 12, the empty text included, sends at the time now; an 11-character text, for
  // instance, is ignored.
  if (reserve.size() != 12) return {now.year, now.month, now.day, now.hour, now.minute};
  const auto piece = [&](size_t at, size_t length) {
    // atoi stops at the first non-digit and gives 0 when there is none, so "12ab" reads 12 and
    // "ab" reads 0.
    return static_cast<int32_t>(std::atoi(std::string(reserve.substr(at, length)).c_str()));
  };
  return {piece(0, 4), piece(4, 2), piece(6, 2), piece(8, 2), piece(10, 2)};
}

std::string SmsConnectionString() { return SmsConnectionString(SMS_DATABASE_ADDRESS); }

// The SQL Server OLE DB string for that host on port 2433 and catalog SMS; the address is inserted
// as given.
std::string SmsConnectionString(std::string_view address) {
  return "Provider=SQLOLEDB;Data Source= " + std::string(address) +
         ",2433;Initial Catalog= SMS;User ID= SMSUser;Password= tulipmoss7;port=2433;";
}

// Kept behind a pointer so the header needs no database types: the SMS connection, the workbook's
// connection and the cursor over its sheet.
struct CSMSSender::Connections {
  CADODataBase database;
  CADODataBase spreadsheetDatabase;
  CADORecordset spreadsheet;
};

CSMSSender::CSMSSender() : CSMSSender(SmsDatabase{}) {}

CSMSSender::CSMSSender(SmsDatabase database)
    : settings_(std::move(database)), connections_(std::make_unique<Connections>()) {
  // Set before any Open, so the login in Connect waits at most settings_.connectionTimeout
  // seconds.
  connections_->database.GetConnection()->PutConnectionTimeout(settings_.connectionTimeout);
}

CSMSSender::~CSMSSender() = default;

const CADODataBase& CSMSSender::Database() const { return connections_->database; }
const CADODataBase& CSMSSender::SpreadsheetDatabase() const {
  return connections_->spreadsheetDatabase;
}

bool CSMSSender::Connect(const std::string& userId, const std::string& userId2,
                         const std::string& password) {
  // The account is stored before Open, so it is kept even when the connection fails; user and
  // password stay empty in Open because the connection string carries the database login.
  userId_ = userId;
  userId2_ = userId2;
  password_ = password;
  return connections_->database.Open(settings_.connectionString, "", "");
}

// Closing answers nothing to the script: a failure to close is only reported.
void CSMSSender::Disconnect() {
  try {
    connections_->database.Close();
  } catch (const ado::Error& error) {
    WriteErrorLine("Disconnect", error);
  }
}

std::string CSMSSender::SendMessage(const std::string& sendPhone, const std::string& receivePhone,
                                    const std::string& message, std::string_view reserve,
                                    int32_t timeout) {
  // A null polling URL drops the @Polling row, leaving 12 parameters.
  return Send(kSendMessageProcedure, sendPhone, receivePhone, message, ReservationFrom(reserve),
              timeout, nullptr);
}

std::string CSMSSender::SendMessageWithPolling(const std::string& sendPhone,
                                               const std::string& receivePhone,
                                               const std::string& message,
                                               std::string_view reserve, int32_t timeout,
                                               const std::string& pollingUrl) {
  return Send(kPollingProcedure, sendPhone, receivePhone, message, ReservationFrom(reserve),
              timeout, &pollingUrl);
}

std::string CSMSSender::Send(const char* procedure, const std::string& sendPhone,
                             const std::string& receivePhone, const std::string& message,
                             const Reservation& reservation, int32_t timeout,
                             const std::string* pollingUrl) {
  // A command cannot even be built on a connection that is not open: that, like a failed
  // execution, is a send that did not happen.
  try {
    std::vector<CADOParameter> parameters;
    parameters.reserve(std::size(kParameters));
    for (const ParameterRow& row : kParameters) {
      // Compared by content; skipping this row keeps the value indices below in place and
      // @MessageID at the back.
      if (std::string_view(row.name) == kPolling && !pollingUrl) continue;
      parameters.emplace_back(row.type, row.size, row.direction, row.name);
    }
    size_t next = 0;
    // Indices 0 to 4, in kParameters' order: @UserID, @Password, @SendPhone, @ReceivePhone,
    // @Message.
    for (const std::string* text : {&std::as_const(userId_), &std::as_const(password_), &sendPhone,
                                    &receivePhone, &message}) {
      parameters[next++].SetValue(*text);
    }
    // Indices 5 to 10: the five reservation pieces, then @Timeout.
    for (const int32_t number : {reservation.year, reservation.month, reservation.day,
                                 reservation.hour, reservation.minute, timeout}) {
      parameters[next++].SetValue(number);
    }
    // Index 11 exists only when the @Polling row was kept above.
    if (pollingUrl) parameters[next++].SetValue(*pollingUrl);

    CADOCommand command(connections_->database, procedure, ado::adCmdStoredProc);
    // Each procedure call may run at most settings_.commandTimeout seconds.
    command.GetCommand()->PutCommandTimeout(settings_.commandTimeout);
    for (const CADOParameter& parameter : parameters) command.AddParameter(parameter);
    CADORecordset recordset(connections_->database);
    std::string messageId;
    // parameters.back() is @MessageID in both layouts; it is read only when execution succeeded,
    // and otherwise the empty identifier signals failure.
    if (recordset.Execute(command)) parameters.back().GetValue(messageId, "");
    return messageId;
  } catch (const ado::Error& error) {
    // The procedure name labels the logged error; the empty result becomes S_FALSE for the script.
    WriteErrorLine(procedure, error);
    return {};
  }
}

bool CSMSSender::OpenExcel(const std::string& path) {
  const std::string query =
      base::Format(kQueryFormat, kSendPhoneColumn, kReceivePhoneColumn, kWorksheet);
  try {
    // An empty path leaves the sheet as it was; any other starts a new batch.
    if (!path.empty()) spreadsheetStuck_ = false;
    return OpenSpreadsheet(connections_->spreadsheetDatabase, connections_->spreadsheet, path,
                           query);
  } catch (const ado::Error&) {
    // An open that threw may have left the workbook connection open without its cursor; whichever
    // is open gets closed.
    try {
      CloseSpreadsheet(connections_->spreadsheetDatabase, connections_->spreadsheet);
    } catch (const ado::Error&) {
      // Whatever is still open is closed by the next OpenExcel or by destruction.
    }
    return false;
  }
}

std::string CSMSSender::SendExcelMessageWithPolling(std::string& sendPhone,
                                                    std::string& receivePhone,
                                                    const std::string& message,
                                                    std::string_view reserve, int32_t timeout,
                                                    const std::string& pollingUrl) {
  // With no row, or a row without a receiver, nothing is sent and the cursor stays, so repeating
  // the call keeps answering empty.
  if (!ReadRow(sendPhone, receivePhone)) return {};
  std::string messageId =
      SendMessageWithPolling(sendPhone, receivePhone, message, reserve, timeout, pollingUrl);
  try {
    // The cursor moves on after a send whether or not it succeeded, so a failed row is not
    // retried.
    NextRow();
  } catch (const ado::Error&) {
    // The row went out, so its identifier is still returned; ReadRow answers false until OpenExcel
    // with a path or CloseExcel clears the flag.
    spreadsheetStuck_ = true;
  }
  return messageId;
}

bool CSMSSender::ReadRow(std::string& sendPhone, std::string& receivePhone) {
  // A batch stuck on a row it already sent reads nothing, so that row cannot be sent twice.
  if (spreadsheetStuck_) return false;
  CADORecordset& sheet = connections_->spreadsheet;
  try {
    // A closed cursor has no BOF or EOF to ask: no sheet, nothing to send.
    if (!sheet.IsOpen() || sheet.IsBOF() || sheet.IsEOF() || sheet.GetRecordCount() == 0)
      return false;
  } catch (const ado::Error&) {
    return false;
  }
  sheet.GetFieldValue(kSendPhoneColumn, sendPhone, "");
  sheet.GetFieldValue(kReceivePhoneColumn, receivePhone, "");
  // Only the receiver is required; an empty sender column is read as "" and still sent.
  return !receivePhone.empty();
}

void CSMSSender::NextRow() { connections_->spreadsheet.MoveNext(); }

void CSMSSender::CloseExcel() {
  // Cleared before closing, so the next OpenExcel starts unblocked even if closing fails.
  spreadsheetStuck_ = false;
  try {
    CloseSpreadsheet(connections_->spreadsheetDatabase, connections_->spreadsheet);
  } catch (const ado::Error& error) {
    WriteErrorLine("CloseExcel", error);
  }
}

bool OpenSpreadsheet(CADODataBase& connection, CADORecordset& cursor, const std::string& path,
                     const std::string& query) {
  if (path.empty()) {
    ShowMessage(kNoSpreadsheetMessage);
    return false;
  }
  // The workbook path goes into the connection string; user and password stay empty.
  if (!connection.Open(base::Format(kSpreadsheetConnectionFormat, path.c_str()), "", ""))
    return false;
  if (cursor.Open(connection.GetConnection(), query)) return true;
  // A workbook whose sheet cannot be queried is closed again, so no connection stays open without
  // its cursor.
  connection.Close();
  return false;
}

void CloseSpreadsheet(CADODataBase& connection, CADORecordset& cursor) {
  // The cursor closes before its connection, each only when open, so a second call, or one after a
  // failed open, closes nothing.
  if (cursor.IsOpen()) cursor.Close();
  if (connection.IsOpen()) connection.Close();
}

}  // namespace textwellcom
