/*
 * Implements thin wrappers over the ADO connection, parameter, command and recordset objects. Each
 * operation that answers true or false catches ado::Error and hands it to its class's RecordError.
 * RecordError writes one line to the error log through WriteErrorLine and keeps a full report and
 * the code for LastErrorText and LastErrorCode, replacing the previous error. CADOCommand and
 * CADORecordset take the connection a CADODataBase holds, parameters are appended to a command,
 * and CADORecordset::Execute puts the command's result in place of its own recordset. Values are
 * read as text through ValueToText.
 */
#include "database.h"

#include "base/base.h"
#include "sys/sys.h"
#include "text/cp949.h"

namespace textwellcom {

namespace {

// The error reports of the four classes, in their own words.
constexpr char kDataBaseReport[] =
    "CADODataBase Error\n\tCode = %08lx\n\tCode meaning = %s\n\tSource = %s\n\tDescription = %s\n";
// Four copies of one report that differ only in the class named. Each takes the code, its meaning,
// the source and the description, in that order.
constexpr char kRecordsetReport[] =
    "CADORecordset Error\n\tCode = %08lx\n\tCode meaning = %s\n\tSource = %s\n\tDescription = %s\n";
constexpr char kCommandReport[] =
    "CADOCommand Error\n\tCode = %08lx\n\tCode meaning = %s\n\tSource = %s\n\tDescription = %s\n";
constexpr char kParameterReport[] =
    "CADOParameter Error\n\tCode = %08lx\n\tCode meaning = %s\n\tSource = %s\n\tDescription = %s\n";

std::string Report(const char* format, const ado::Error& error) {
  // The code goes through uint32_t so a negative HRESULT prints as eight hex digits. Widened
  // straight from a signed value, it would sign-extend and fill sixteen digits where long is 64
  // bits.
  const unsigned long code = static_cast<uint32_t>(error.Code());
  return base::Format(format, code, error.ErrorMessage().c_str(), error.Source().c_str(),
                      error.Description().c_str());
}

}  // namespace

void WriteErrorLine(std::string_view who, const ado::Error& error) {
  // %.*s with the view's size prints `who` without needing a terminating null.
  const std::string line =
      base::Format("textwellcom: %.*s failed: %08lx %s: %s", static_cast<int>(who.size()),
                   who.data(), static_cast<unsigned long>(static_cast<uint32_t>(error.Code())),
                   error.Source().c_str(), error.Description().c_str());
  // Driver texts are code page 949 and the error log takes UTF-8, so the line is converted after
  // formatting.
  sys::WriteErrorLine(text::Cp949ToUtf8(line));
}

// ---- CADODataBase

// Apartments do not exist here, so there is no COM initialisation to make or balance.
CADODataBase::CADODataBase() : connection_(ado::Connection::Create()) {}

CADODataBase::~CADODataBase() {
  try {
    // Close may raise ado::Error. Letting it leave a destructor would end the program, since
    // destructors are noexcept unless declared otherwise.
    Close();
  } catch (const ado::Error&) {
    // A destructor has no one to tell; the connection goes with the reference below.
  }
}

bool CADODataBase::Open(const std::string& connectionString, const std::string& userId,
                        const std::string& password) {
  try {
    if (IsOpen()) Close();
    // Stored before the attempt, so a failure's report names the string that was tried.
    if (!connectionString.empty()) connectionString_ = connectionString;
    connection_->Open(connectionString_, userId, password, 0);
    return true;
  } catch (const ado::Error& error) {
    RecordError(error);
    return false;
  }
}

void CADODataBase::Close() {
  if (IsOpen()) connection_->Close();
}

bool CADODataBase::IsOpen() const {
  // A connection that was never created counts as closed.
  return connection_ && connection_->State() != ado::adStateClosed;
}

void CADODataBase::RecordError(const ado::Error& error) {
  WriteErrorLine("CADODataBase", error);
  // Only the latest error is kept: each call replaces both the text and the code.
  lastError_ = "Connection String = " + connectionString_ + "\n" + Report(kDataBaseReport, error);
  lastErrorCode_ = error.Code();
}

// ---- CADOParameter

CADOParameter::CADOParameter(int32_t type, int32_t size, int32_t direction,
                             const std::string& name)
    : parameter_(ado::Parameter::Create()) {
  parameter_->PutDirection(static_cast<ado::ParameterDirectionEnum>(direction));
  name_ = name;
  parameter_->PutName(name);
  parameter_->PutType(static_cast<ado::DataTypeEnum>(type));
  parameter_->PutSize(size);
}

bool CADOParameter::SetValue(int32_t value) {
  try {
    // A size of 0 takes the four bytes of an int32; a size already set stays.
    if (parameter_->Size() == 0) parameter_->PutSize(4);
    parameter_->PutValue(com::Variant(value));
    return true;
  } catch (const ado::Error& error) {
    RecordError(error);
    return false;
  }
}

bool CADOParameter::SetValue(const std::string& value) {
  try {
    // With size 0, the text's length in bytes becomes the size. SetValue("abc") on a fresh size-0
    // parameter sets 3, and later values keep 3, since only 0 is replaced.
    if (parameter_->Size() == 0) parameter_->PutSize(static_cast<int32_t>(value.size()));
    // The empty text is sent as NULL rather than as a text of length zero.
    if (value.empty()) {
      parameter_->PutValue(com::Variant::Null());
    } else {
      parameter_->PutText(value);
    }
    return true;
  } catch (const ado::Error& error) {
    RecordError(error);
    return false;
  }
}

bool CADOParameter::GetValue(std::string& value, const std::string& dateFormat) {
  try {
    return ValueToText(parameter_->Value(), dateFormat, value);
  } catch (const ado::Error& error) {
    RecordError(error);
    return false;
  }
}

void CADOParameter::RecordError(const ado::Error& error) {
  WriteErrorLine("CADOParameter", error);
  lastError_ = Report(kParameterReport, error);
  lastErrorCode_ = error.Code();
}

// ---- CADOCommand

CADOCommand::CADOCommand(const CADODataBase& database, const std::string& commandText,
                         int32_t commandType)
    : command_(ado::Command::Create()), commandType_(commandType), commandText_(commandText) {
  command_->PutCommandText(commandText);
  command_->PutCommandType(static_cast<ado::CommandTypeEnum>(commandType));
  // Binds the command to the database's connection when it is built, so Execute needs no
  // connection of its own.
  command_->PutActiveConnection(database.GetConnection());
}

bool CADOCommand::AddParameter(const CADOParameter& parameter) {
  try {
    command_->AppendParameter(parameter.GetParameter());
    return true;
  } catch (const ado::Error& error) {
    RecordError(error);
    return false;
  }
}

void CADOCommand::RecordError(const ado::Error& error) {
  WriteErrorLine("CADOCommand", error);
  lastError_ = Report(kCommandReport, error);
  lastErrorCode_ = error.Code();
}

// ---- CADORecordset

CADORecordset::CADORecordset()
    : recordset_(ado::Recordset::Create()), command_(ado::Command::Create()) {}

// Delegates first, so the recordset and command exist before the connection is kept for Execute.
CADORecordset::CADORecordset(const CADODataBase& database) : CADORecordset() {
  connection_ = database.GetConnection();
}

CADORecordset::~CADORecordset() {
  try {
    Close();
  } catch (const ado::Error&) {
    // As for the connection: nothing to report to, the recordset goes with its reference.
  }
}

bool CADORecordset::Open(const ado::Ref<ado::Connection>& connection, const std::string& query) {
  Close();
  if (!query.empty()) query_ = query;
  // Leading blanks are stripped, so "  \n SELECT 1" becomes "SELECT 1". An all-blank query becomes
  // empty, because find_first_not_of answers npos and erase(0, npos) removes everything.
  query_.erase(0, query_.find_first_not_of(" \t\r\n\v\f"));
  try {
    // A static client-side cursor with optimistic locking; adCmdUnknown leaves the provider to
    // work out what kind of text the query is.
    recordset_->PutCursorType(ado::adOpenStatic);
    recordset_->PutCursorLocation(ado::adUseClient);
    recordset_->Open(query_, connection, ado::adOpenStatic, ado::adLockOptimistic,
                     ado::adCmdUnknown);
    // True when the recordset reference is non-null after opening.
    return static_cast<bool>(recordset_);
  } catch (const ado::Error& error) {
    RecordError(error);
    return false;
  }
}

bool CADORecordset::Execute(const CADOCommand& command) {
  try {
    if (IsOpen()) Close();
    // Client-side cursors are set on the connection kept by the CADODataBase constructor, before
    // the command runs.
    connection_->PutCursorLocation(ado::adUseClient);
    // The previous recordset was closed above; the reference now points at the command's result.
    recordset_ = command.GetCommand()->Execute(command.GetCommandType());
    return true;
  } catch (const ado::Error& error) {
    RecordError(error);
    return false;
  }
}

void CADORecordset::Close() {
  if (IsOpen()) recordset_->Close();
}

bool CADORecordset::IsOpen() const {
  return recordset_ && recordset_->State() != ado::adStateClosed;
}

// ADO reports these flags as VARIANT_BOOL, so the comparison is with VARIANT_TRUE.
bool CADORecordset::IsBOF() const { return recordset_->Bof() == VARIANT_TRUE; }

bool CADORecordset::IsEOF() const { return recordset_->Eof() == VARIANT_TRUE; }

void CADORecordset::MoveNext() { recordset_->MoveNext(); }

int32_t CADORecordset::GetRecordCount() {
  const int32_t count = recordset_->RecordCount();
  // -1 is ADO's answer when the provider cannot count the rows.
  if (count != -1) return count;
  int32_t walked = 0;
  // MoveFirst runs only when there is a row, so on an empty set it is skipped and the count is 0.
  // With three rows, the walk counts 3 and moves back to the first; the cursor's earlier position
  // is lost.
  if (!IsEOF()) recordset_->MoveFirst();
  for (; !IsEOF(); recordset_->MoveNext()) ++walked;
  if (walked > 0) recordset_->MoveFirst();
  return walked;
}

bool CADORecordset::GetFieldValue(const std::string& fieldName, std::string& value,
                                  const std::string& dateFormat) {
  try {
    return ValueToText(recordset_->FieldValue(fieldName), dateFormat, value);
  } catch (const ado::Error& error) {
    RecordError(error);
    return false;
  }
}

void CADORecordset::RecordError(const ado::Error& error) {
  WriteErrorLine("CADORecordset", error);
  lastError_ = "Query = " + query_ + "\n" + Report(kRecordsetReport, error);
  lastErrorCode_ = error.Code();
}

}  // namespace textwellcom
