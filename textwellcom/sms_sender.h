// The SMS sending engine behind each SMSClient2 object: the SMS database connection with the
// customer's stored account, single sends through the database's stored procedures, and batch
// sending from a spreadsheet, one row per call. It takes and gives texts (code page 949) and
// numbers; the database wrappers, which speak ADO, stay behind it. Failures are results
// (false, an empty message identifier); no ado::Error escapes. One thread uses an object at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sys/sys.h"

namespace textwellcom {

class CADODataBase;
class CADORecordset;

// The reservation time a message is sent with.
struct Reservation {
  int32_t year, month, day, hour, minute;
  friend bool operator==(const Reservation&, const Reservation&) = default;
};

// A reservation text of exactly 12 characters is read as YYYYMMDDhhmm, each piece as atoi
// reads it (no range check); any other text gives the time `now`.
Reservation ReservationFrom(std::string_view reserve, const sys::LocalTime& now);
inline Reservation ReservationFrom(std::string_view reserve) {
  return ReservationFrom(reserve, sys::Now());
}

// The fixed connection string of the SMS database, at the deployment's server address or at
// another one.
std::string SmsConnectionString();
std::string SmsConnectionString(std::string_view address);

// The SMS database as the engine reaches it: the deployment's string and the waits that the
// scripts were written against. Tests point it elsewhere and shorten the waits.
struct SmsDatabase {
  std::string connectionString = SmsConnectionString();
  int32_t connectionTimeout = 15;  // seconds for the login
  int32_t commandTimeout = 30;     // seconds for each procedure call
};

// The spreadsheet batch: the sheet and columns read, and the message for an empty path.
inline constexpr char kWorksheet[] = "Sheet1";
inline constexpr char kSendPhoneColumn[] = "SendPhone";
inline constexpr char kReceivePhoneColumn[] = "ReceivePhone";
extern const char kNoSpreadsheetMessage[];

class CSMSSender {
 public:
  CSMSSender();
  explicit CSMSSender(SmsDatabase database);
  virtual ~CSMSSender();
  CSMSSender(const CSMSSender&) = delete;
  CSMSSender& operator=(const CSMSSender&) = delete;

  // Stores the account (also when the connection then fails) and opens the SMS database.
  bool Connect(const std::string& userId, const std::string& userId2,
               const std::string& password);
  void Disconnect();
  // The message identifier that the database assigned; empty when the send failed. The
  // message goes out at the reservation that ReservationFrom reads from `reserve`.
  std::string SendMessage(const std::string& sendPhone, const std::string& receivePhone,
                          const std::string& message, std::string_view reserve,
                          int32_t timeout);
  std::string SendMessageWithPolling(const std::string& sendPhone,
                                     const std::string& receivePhone, const std::string& message,
                                     std::string_view reserve, int32_t timeout,
                                     const std::string& pollingUrl);

  // An empty path writes kNoSpreadsheetMessage to standard error and answers false.
  bool OpenExcel(const std::string& path);
  // Sends for the current row and moves on; `sendPhone` and `receivePhone` receive the row's
  // numbers. Empty at the end of the sheet, for a row without a receiver (which stays current)
  // and when the send fails. A row that was sent is reported as sent even when the cursor then
  // fails to move on; the batch then ends there (every later call answers empty) until the
  // next OpenExcel, so no row goes out twice.
  std::string SendExcelMessageWithPolling(std::string& sendPhone, std::string& receivePhone,
                                          const std::string& message, std::string_view reserve,
                                          int32_t timeout, const std::string& pollingUrl);
  void CloseExcel();

  // The wrappers' recorded errors, for tests and diagnosis (database.h).
  const CADODataBase& Database() const;
  const CADODataBase& SpreadsheetDatabase() const;

 protected:
  // Moves the cursor past a row just sent; tests put a failing cursor here.
  virtual void NextRow();

 private:
  // Reads the current row into the out texts; false when there is no row to send.
  bool ReadRow(std::string& sendPhone, std::string& receivePhone);
  std::string Send(const char* procedure, const std::string& sendPhone,
                   const std::string& receivePhone, const std::string& message,
                   const Reservation& reservation, int32_t timeout, const std::string* pollingUrl);

  // The SMS database and the spreadsheet batch: ADO's side, out of this header.
  struct Connections;

  SmsDatabase settings_;
  std::unique_ptr<Connections> connections_;
  std::string password_;
  std::string userId2_;  // kept, never sent
  std::string userId_;
  bool spreadsheetStuck_ = false;  // a sent row that the cursor could not leave
};

// The spreadsheet helpers: open `connection` on the workbook at `path` and `cursor` on `query`;
// close both.
bool OpenSpreadsheet(CADODataBase& connection, CADORecordset& cursor, const std::string& path,
                     const std::string& query);
void CloseSpreadsheet(CADODataBase& connection, CADORecordset& cursor);

}  // namespace textwellcom
