/*
 * Implements the Connection, Parameter, Command and Recordset objects on top of internal::Session
 * providers. Connection::Open picks a session from the connection string's provider key and owns
 * it. Command and Recordset reach that session only through Connection::Session, which raises
 * while the connection is closed. Command::Execute hands its parameter list to the session, and
 * the SQL session writes output values back into the Parameter objects. Recordset::Open copies the
 * whole result table into memory and holds the session only weakly, so releasing the session
 * closes the recordset.
 */
#include <algorithm>

#include "ado/internal.h"
#include "base/base.h"

namespace ado {

namespace {

constexpr char kConnectionSource[] = "ADODB.Connection";
constexpr char kCommandSource[] = "ADODB.Command";
constexpr char kParameterSource[] = "ADODB.Parameter";
constexpr char kRecordsetSource[] = "ADODB.Recordset";

}  // namespace

// ---- Connection

Ref<Connection> Connection::Create() { return Ref<Connection>(std::make_shared<Connection>()); }

Connection::Connection() = default;
Connection::~Connection() = default;

void Connection::Open(std::string_view connectionString, std::string_view userId,
                      std::string_view password, int32_t) {
  // A second Open on an open connection raises; Close must come first.
  if (session_) internal::Raise(adErrObjectOpen, kConnectionSource);
  connectionString_ = connectionString;
  // Explicit user id and password arguments override the same keys parsed from the string; empty
  // arguments leave the string's values in force.
  internal::Properties properties = internal::ParseConnectionString(connectionString);
  if (!userId.empty()) properties["user id"] = userId;
  if (!password.empty()) properties["password"] = password;
  // Operator [] inserts an empty value when the string names no provider. That value matches
  // neither name and so raises provider-not-found; names compare without regard to case.
  const std::string& provider = properties["provider"];
  if (base::EqualsNoCase(provider, "SQLOLEDB")) {
    session_ = internal::OpenSqlServer(properties, connectionTimeout_);
  } else if (base::EqualsNoCase(provider, "Microsoft.Jet.OLEDB.4.0")) {
    session_ = internal::OpenWorkbook(properties);
  } else {
    internal::Raise(adErrProviderNotFound, kConnectionSource);
  }
}

void Connection::Close() {
  if (!session_) internal::Raise(adErrObjectClosed, kConnectionSource);
  // Recordsets keep only a weak link to the session, so once no other owner holds it they report
  // adStateClosed.
  session_.reset();
}

void Connection::PutCursorLocation(CursorLocationEnum location) {
  if (location != adUseServer && location != adUseClient) {
    internal::Raise(adErrInvalidArgument, kConnectionSource);
  }
  cursorLocation_ = location;
}

void Connection::PutConnectionTimeout(int32_t seconds) {
  // The login time-out is used only at Open, so changing it on an open connection raises.
  if (session_) internal::Raise(adErrObjectOpen, kConnectionSource);
  if (seconds < 0) internal::Raise(adErrInvalidArgument, kConnectionSource);
  connectionTimeout_ = seconds;
}

void Connection::PutCommandTimeout(int32_t seconds) {
  if (seconds < 0) internal::Raise(adErrInvalidArgument, kConnectionSource);
  commandTimeout_ = seconds;
}

std::shared_ptr<internal::Session> Connection::Session(const char* source) {
  // The caller passes its own source, so the error names the Command or Recordset that needed the
  // connection.
  if (!session_) internal::Raise(adErrInvalidConnection, source);
  return session_;
}

// ---- Parameter

Ref<Parameter> Parameter::Create() { return Ref<Parameter>(std::make_shared<Parameter>()); }

void Parameter::PutSize(int32_t size) {
  if (size < 0) internal::Raise(adErrInvalidArgument, kParameterSource);
  size_ = size;
}

const VARIANT& Parameter::Value() const {
  // Text is turned into a BSTR variant only when first read, and is then cached in value_; PutText
  // empties value_ so the next read converts the new text.
  if (text_ && value_.vt == VT_EMPTY) value_ = com::Variant(com::Bstr::FromCp949(*text_));
  return value_;
}

void Parameter::PutText(std::string cp949) {
  value_ = com::Variant();
  text_ = std::move(cp949);
}

void Parameter::PutValue(const VARIANT& value) {
  com::Variant copy;
  // VariantCopyInd follows a by-reference variant to its target, so the stored value never points
  // into the caller's storage.
  const HRESULT hr = VariantCopyInd(&copy, &value);
  if (FAILED(hr)) internal::Raise(adErrDataConversion, kParameterSource);
  value_ = std::move(copy);
  text_.reset();
}

void Parameter::PutValue(com::Variant&& value) {
  // A by-reference variant is routed through the copying overload, so it is dereferenced rather
  // than moved as a reference.
  if (value.vt & VT_BYREF) {
    PutValue(static_cast<const VARIANT&>(value));
    return;
  }
  value_ = std::move(value);
  text_.reset();
}

// ---- Command

Ref<Command> Command::Create() { return Ref<Command>(std::make_shared<Command>()); }

void Command::PutActiveConnection(Ref<Connection> connection) {
  // A null connection detaches the command; a non-null one must already be open.
  if (connection && connection->State() != adStateOpen) {
    internal::Raise(adErrInvalidConnection, kCommandSource);
  }
  connection_ = std::move(connection);
}

void Command::PutCommandTimeout(int32_t seconds) {
  if (seconds < 0) internal::Raise(adErrInvalidArgument, kCommandSource);
  commandTimeout_ = seconds;
}

void Command::AppendParameter(Ref<Parameter> parameter) {
  if (!parameter) internal::Raise(adErrInvalidArgument, kCommandSource);
  // Commands carry a handful of parameters: room for them in one allocation.
  if (parameters_.empty()) parameters_.reserve(16);
  parameters_.push_back(std::move(parameter));
}

Ref<Recordset> Command::Execute(int32_t options) {
  if (!connection_) internal::Raise(adErrInvalidConnection, kCommandSource);
  const std::shared_ptr<internal::Session> session = connection_->Session(kCommandSource);
  if (commandText_.empty()) internal::Raise(DB_E_NOCOMMAND, kCommandSource);
  // Only adCmdStoredProc and adCmdText in options override commandType_; any other value, such as
  // zero, falls back to it.
  const CommandTypeEnum type = options == adCmdStoredProc || options == adCmdText
                                   ? static_cast<CommandTypeEnum>(options)
                                   : commandType_;
  session->Execute(commandText_, type, parameters_, commandTimeout_);
  return Recordset::Create();
}

// ---- Recordset

Ref<Recordset> Recordset::Create() { return Ref<Recordset>(std::make_shared<Recordset>()); }

void Recordset::Open(std::string_view source, const Ref<Connection>& connection,
                     CursorTypeEnum cursorType, LockTypeEnum, int32_t) {
  if (State() == adStateOpen) internal::Raise(adErrObjectOpen, kRecordsetSource);
  if (!connection) internal::Raise(adErrInvalidConnection, kRecordsetSource);
  const std::shared_ptr<internal::Session> session = connection->Session(kRecordsetSource);
  if (source.empty()) internal::Raise(DB_E_NOCOMMAND, kRecordsetSource);
  // The whole result is read into memory here, bounded by the connection's command time-out;
  // afterwards the recordset works on names_ and rows_ alone.
  internal::Table table = session->Query(std::string(source), connection->CommandTimeout());
  cursorType_ = cursorType;
  names_ = std::move(table.names);
  rows_ = std::move(table.rows);
  position_ = 0;
  source_ = session;
  open_ = true;
}

ObjectStateEnum Recordset::State() const {
  // open_ alone is not enough: a recordset whose session has been released reports closed, and
  // every method that calls RequireOpen then raises.
  return open_ && !source_.expired() ? adStateOpen : adStateClosed;
}

void Recordset::RequireOpen() const {
  if (State() != adStateOpen) internal::Raise(adErrObjectClosed, kRecordsetSource);
}

void Recordset::Close() {
  RequireOpen();
  open_ = false;
  names_.clear();
  rows_.clear();
  position_ = 0;
}

VARIANT_BOOL Recordset::Bof() const {
  RequireOpen();
  return rows_.empty() ? VARIANT_TRUE : VARIANT_FALSE;
}

VARIANT_BOOL Recordset::Eof() const {
  RequireOpen();
  // position_ runs from 0 to rows_.size(). With two rows, MoveNext goes 0, 1, then 2, which is
  // Eof, and a further MoveNext raises. An empty recordset is at Eof at once.
  return position_ == rows_.size() ? VARIANT_TRUE : VARIANT_FALSE;
}

void Recordset::MoveNext() {
  RequireOpen();
  if (position_ == rows_.size()) internal::Raise(adErrNoCurrentRecord, kRecordsetSource);
  ++position_;
}

void Recordset::MoveFirst() {
  RequireOpen();
  if (rows_.empty()) internal::Raise(adErrNoCurrentRecord, kRecordsetSource);
  position_ = 0;
}

int32_t Recordset::RecordCount() const {
  RequireOpen();
  return static_cast<int32_t>(rows_.size());
}

com::Variant Recordset::FieldValue(std::string_view name) const {
  RequireOpen();
  // Column names match without regard to case; with duplicate names the first one wins.
  const auto column = std::find_if(names_.begin(), names_.end(), [&](const std::string& n) {
    return base::EqualsNoCase(n, name);
  });
  if (column == names_.end()) internal::Raise(adErrItemNotFound, kRecordsetSource);
  if (position_ == rows_.size()) internal::Raise(adErrNoCurrentRecord, kRecordsetSource);
  com::Variant value;
  // The cell is copied out, so the returned variant stays valid after Close clears rows_; a failed
  // copy is reported as out of memory.
  if (FAILED(value.CopyFrom(rows_[position_][column - names_.begin()]))) {
    throw Error(E_OUTOFMEMORY, kRecordsetSource, "");
  }
  return value;
}

}  // namespace ado
