// The database wrappers over the spreadsheet provider, against the fixtures in sheets/.
#include <gtest/gtest.h>

#include <filesystem>

#include "database.h"
#include "sms_sender.h"

namespace textwellcom {

namespace {

// Joins the fixture folder and a file name with "/", so Sheet("three_rows.xls") names SHEETS_DIR +
// "/three_rows.xls".
std::string Sheet(const char* name) { return std::string(SHEETS_DIR) + "/" + name; }

// The path goes between double quotes as it is, with the Admin user, an empty password and the
// Excel 5.0 property. The tests expect OpenSpreadsheet's error text to begin with exactly this
// string, so both must build it the same way.
std::string ConnectionString(const std::string& path) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" + path +
         "\";User ID=Admin;Password=;Extended properties=Excel 5.0";
}

// One database and one cursor per test. Open and the loop below reopen the same pair, so
// OpenSpreadsheet is expected to work on a pair that is already open.
class Spreadsheet : public ::testing::Test {
 protected:
  bool Open(const char* file, const std::string& query) {
    return OpenSpreadsheet(database_, cursor_, Sheet(file), query);
  }
  // The value starts as "unread", so a failed read shows in the comparison as well as in the
  // recorded error text.
  std::string Field(const std::string& name) {
    std::string value = "unread";
    EXPECT_TRUE(cursor_.GetFieldValue(name, value, "")) << cursor_.LastErrorText();
    return value;
  }

  CADODataBase database_;
  CADORecordset cursor_;
};

// Every cell comes back as text. A number gets the general form with a trailing dot, a date is
// yyyy-mm-dd hh:mm:ss, and an empty cell is "". Field names match without regard to case ("name"
// finds [Name]). One MoveNext past the end throws, and the record count stays 3 throughout.
TEST_F(Spreadsheet, ReadsEveryRowAsText) {
  ASSERT_TRUE(Open("three_rows.xls", "SELECT [SendPhone], [ReceivePhone], [Name], [Sent] FROM "
                                     "[Sheet1$]"));
  EXPECT_EQ(cursor_.GetRecordCount(), 3);
  EXPECT_FALSE(cursor_.IsBOF());
  EXPECT_EQ(Field("SendPhone"), "0212345678");
  EXPECT_EQ(Field("name"), "홍길동");  // a shared string, read back in code page 949
  EXPECT_EQ(Field("Sent"), "2006-09-27 06:15:45");
  cursor_.MoveNext();
  EXPECT_EQ(Field("SendPhone"), "1588.");  // an integer cell is a number
  EXPECT_EQ(Field("Sent"), "");            // an empty cell
  cursor_.MoveNext();
  EXPECT_EQ(Field("ReceivePhone"), "01055556666");
  cursor_.MoveNext();
  EXPECT_TRUE(cursor_.IsEOF());
  EXPECT_EQ(cursor_.GetRecordCount(), 3);
  EXPECT_THROW(cursor_.MoveNext(), ado::Error);
}

// Tabs and newlines between keywords, a lower-case keyword and a lower-case sheet name are all
// accepted, and the Korean header is found by its own name.
TEST_F(Spreadsheet, Biff5WithCodePage949) {
  ASSERT_TRUE(Open("receivers.xls", "select\t*\nFROM [sheet1$]"));
  EXPECT_EQ(Field("ReceivePhone"), "1012345678.");
  EXPECT_EQ(Field("이름"), "홍길동");
  cursor_.MoveNext();
  EXPECT_EQ(Field("ReceivePhone"), "01012345678");
  EXPECT_EQ(Field("이름"), "김철수");
}

// With only a header row, the cursor is at both ends at once and holds no records.
TEST_F(Spreadsheet, HeaderOnlyIsBofAndEof) {
  ASSERT_TRUE(Open("header_only.xls", "SELECT [SendPhone], [ReceivePhone] FROM [Sheet1$]"));
  EXPECT_TRUE(cursor_.IsBOF());
  EXPECT_TRUE(cursor_.IsEOF());
  EXPECT_EQ(cursor_.GetRecordCount(), 0);
}

// A failed field read returns false without touching the output. It records the code, and the text
// opens with "Query = " and the query.
TEST_F(Spreadsheet, MissingFieldIsRecordedAndLeavesTheText) {
  ASSERT_TRUE(Open("three_rows.xls", "SELECT [SendPhone] FROM [Sheet1$]"));
  std::string value = "kept";
  EXPECT_FALSE(cursor_.GetFieldValue("ReceivePhone", value, ""));
  EXPECT_EQ(value, "kept");
  EXPECT_EQ(cursor_.LastErrorCode(), ado::adErrItemNotFound);
  EXPECT_EQ(cursor_.LastErrorText(),
            "Query = SELECT [SendPhone] FROM [Sheet1$]\n"
            "CADORecordset Error\n\tCode = 800a0cc1\n\tCode meaning = Unknown error 0x800A0CC1\n"
            "\tSource = ADODB.Recordset\n\tDescription = Item cannot be found in the collection "
            "corresponding to the requested name or ordinal.\n");
}

// Leading spaces and the tab are dropped from the query before it is reported: "  \tSELECT FROM
// nowhere" appears as "SELECT FROM nowhere".
TEST_F(Spreadsheet, QueryErrorReport) {
  ASSERT_TRUE(database_.Open(ConnectionString(Sheet("three_rows.xls")), "", ""));
  EXPECT_FALSE(cursor_.Open(database_.GetConnection(), "  \tSELECT FROM nowhere"));
  EXPECT_EQ(cursor_.LastErrorCode(), ado::DB_E_ERRORSINCOMMAND);
  EXPECT_EQ(cursor_.LastErrorText(),
            "Query = SELECT FROM nowhere\n"
            "CADORecordset Error\n\tCode = 80040e14\n\tCode meaning = IDispatch error #3092\n"
            "\tSource = Microsoft.Jet.OLEDB.4.0\n"
            "\tDescription = Syntax error in query: SELECT FROM nowhere\n");
}

// Each case gets a fresh database and cursor, so no error state carries over from the last case. A
// failed open must leave the database closed.
TEST_F(Spreadsheet, WorkbooksThatDoNotOpen) {
  const struct {
    const char* file;
    HRESULT code;
    const char* description;
  } kCases[] = {
      {"not_a_workbook.xls", E_FAIL, "External table is not in the expected format."},
      {"absent.xls", E_FAIL, "Could not find file '"},
      // The path closes the quotes and names the provider again.
      {"x\";Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"three_rows.xls",
       ado::DB_E_BADINITSTRING, "Format of the initialization string is not valid."},
  };
  for (const auto& c : kCases) {
    CADODataBase database;
    CADORecordset cursor;
    EXPECT_FALSE(OpenSpreadsheet(database, cursor, Sheet(c.file), "SELECT * FROM [Sheet1$]"));
    EXPECT_FALSE(database.IsOpen());
    EXPECT_EQ(database.LastErrorCode(), c.code) << c.file;
    const std::string prefix = "Connection String = " + ConnectionString(Sheet(c.file)) + "\n" +
                               "CADODataBase Error\n\tCode = ";
    // Only the prefix is compared exactly. The description is found by substring, because the
    // absent file's message goes on to name the path.
    EXPECT_EQ(database.LastErrorText().substr(0, prefix.size()), prefix);
    EXPECT_NE(database.LastErrorText().find(c.description), std::string::npos)
        << database.LastErrorText();
  }
}

// A file name may hold quotes and semicolons; the path goes into the string as it is.
TEST_F(Spreadsheet, PathsWithQuotesAndSemicolonsOpen) {
  // Each name is a copy of three_rows.xls in a scratch folder, opened through the shared fixture
  // pair.
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / "sms-spreadsheet-paths";
  std::filesystem::create_directories(folder);
  for (const char* name : {"with\"quote.xls", "semi;colon.xls", "both \"a;b\" .xls", "'single'.xls",
                           "\"leading and trailing\""}) {
    const std::filesystem::path copy = folder / name;
    std::filesystem::copy_file(Sheet("three_rows.xls"), copy,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(OpenSpreadsheet(database_, cursor_, copy.string(),
                                "SELECT [SendPhone] FROM [Sheet1$]"))
        << name << "\n" << database_.LastErrorText();
    EXPECT_EQ(Field("SendPhone"), "0212345678");
  }
  // A failing ASSERT returns before this line and leaves the folder behind. On the next run,
  // create_directories and overwrite_existing cope with the leftover.
  std::filesystem::remove_all(folder);
}

// A keyword given twice fails even when the copies differ in case or spacing ("provider", " DATA
// SOURCE ") or the second one is empty ("Password="). The whole error text is compared, from the
// connection string through the description.
TEST(DataBase, KeywordGivenTwiceIsInvalid) {
  const std::string sheet = Sheet("three_rows.xls");
  const std::string kCases[] = {
      "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + sheet + ";provider=SQLOLEDB",
      "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + sheet + "; DATA SOURCE = other.xls",
      "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" + sheet + "\";User ID=a;User ID=b",
      "Provider=SQLOLEDB;Data Source= 127.0.14.1,2433;Password=x;Password=",
  };
  for (const std::string& text : kCases) {
    CADODataBase database;
    EXPECT_FALSE(database.Open(text, "", "")) << text;
    EXPECT_EQ(database.LastErrorCode(), ado::DB_E_BADINITSTRING) << text;
    EXPECT_EQ(database.LastErrorText(),
              "Connection String = " + text +
                  "\nCADODataBase Error\n\tCode = 80040e73\n\tCode meaning = IDispatch error "
                  "#3187\n\tSource = ADODB.Connection\n\tDescription = Format of the "
                  "initialization string is not valid.\n");
  }
}

// A missing sheet (DB_E_NOTABLE) and a missing column (DB_E_PARAMNOTOPTIONAL) both leave the
// database closed. The second Open therefore starts from a closed connection.
TEST_F(Spreadsheet, SheetOrColumnMissingClosesTheConnection) {
  EXPECT_FALSE(Open("no_sheet1.xls", "SELECT [SendPhone], [ReceivePhone] FROM [Sheet1$]"));
  EXPECT_EQ(cursor_.LastErrorCode(), ado::DB_E_NOTABLE);
  EXPECT_FALSE(database_.IsOpen());
  EXPECT_FALSE(Open("three_rows.xls", "SELECT [SendPhone], [Fax] FROM [Sheet1$]"));
  EXPECT_EQ(cursor_.LastErrorCode(), ado::DB_E_PARAMNOTOPTIONAL);
  EXPECT_FALSE(database_.IsOpen());
}

// Closing the connection closes the cursor with it, and asking a closed cursor for BOF throws
// rather than answering.
TEST_F(Spreadsheet, ClosingTheConnectionClosesTheCursor) {
  ASSERT_TRUE(Open("three_rows.xls", "SELECT * FROM [Sheet1$]"));
  database_.Close();
  EXPECT_FALSE(cursor_.IsOpen());
  EXPECT_THROW(cursor_.IsBOF(), ado::Error);
}

// With no earlier string, an empty one fails as "provider not found" and the report shows an empty
// connection string. After a success, an empty string reopens the last one.
TEST(DataBase, EmptyConnectionStringReusesTheLastOne) {
  CADODataBase database;
  EXPECT_FALSE(database.Open("", "", ""));
  EXPECT_EQ(database.LastErrorCode(), ado::adErrProviderNotFound);
  EXPECT_EQ(database.LastErrorText(),
            "Connection String = \nCADODataBase Error\n\tCode = 800a0e7a\n\tCode meaning = "
            "Unknown error 0x800A0E7A\n\tSource = ADODB.Connection\n\tDescription = Provider "
            "cannot be found. It may not be properly installed.\n");
  const std::string sheet = ConnectionString(Sheet("three_rows.xls"));
  ASSERT_TRUE(database.Open(sheet, "", ""));
  ASSERT_TRUE(database.Open("", "", ""));  // closes, then opens the same workbook again
  EXPECT_TRUE(database.IsOpen());
}

// Whole-string matches. Some codes get the system's text, some "IDispatch error #n", others
// "Unknown error 0x" with eight upper-case hex digits. Both forms occur among 0x8004xxxx codes, so
// the range alone does not decide the form.
TEST(ErrorMessage, SystemTextsAndTheirStandIns) {
  const struct {
    HRESULT code;
    const char* meaning;
  } kCases[] = {
      {E_FAIL, "Unspecified error"},
      {E_POINTER, "Invalid pointer"},
      {ado::DB_E_ERRORSINCOMMAND, "IDispatch error #3092"},
      {ado::DB_SEC_E_AUTH_FAILED, "IDispatch error #3149"},
      {static_cast<HRESULT>(0x80040200u), "Unknown error 0x80040200"},
      {static_cast<HRESULT>(0x8004FFFFu), "IDispatch error #65023"},
      {static_cast<HRESULT>(0x80050000u), "Unknown error 0x80050000"},
      {ado::adErrObjectClosed, "Unknown error 0x800A0E78"},
  };
  // Each Error has an empty source and description, and only its ErrorMessage is compared.
  for (const auto& c : kCases) EXPECT_EQ(ado::Error(c.code, "", "").ErrorMessage(), c.meaning);
}

}  // namespace

}  // namespace textwellcom
