// Provider SQLOLEDB: SQL Server through unixODBC and the driver named by the deployment value
// SQLOLEDB_ODBC_DRIVER.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>

#include "ado/internal.h"

namespace ado::internal {

namespace {

constexpr char kSource[] = "SQLOLEDB";
constexpr SQLLEN kDefaultTextSize = 8000;  // a varchar parameter declared without a size

// Owns one ODBC handle for its lifetime. Allocation failure throws, the destructor frees the
// handle, and copying is forbidden so no handle is freed twice. The handle type is kept because
// freeing and reading diagnostics both need it.
class Handle {
 public:
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_))) {
      throw Error(E_OUTOFMEMORY, kSource, "The ODBC driver manager could not allocate a handle.");
    }
  }
  ~Handle() { SQLFreeHandle(type_, handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  SQLSMALLINT Type() const { return type_; }
  SQLHANDLE Get() const { return handle_; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// The ODBC diagnostics of a failed call, one line per record:
// "SQLSTATE 28P01, native error 210: <text>". The first record's SQLSTATE chooses the HRESULT:
// a refused login, a lost or missing connection, or an error in the command.
[[noreturn]] void RaiseDiagnostics(const Handle& handle, HRESULT commandError) {
  // Records are read from 1 upward until SQLGetDiagRec stops succeeding. state holds the
  // five-character SQLSTATE plus its terminator, and longer message texts are cut to the buffer.
  std::string description;
  std::string firstState;
  SQLCHAR state[6];
  SQLCHAR text[SQL_MAX_MESSAGE_LENGTH];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT record = 1;
       SQL_SUCCEEDED(SQLGetDiagRec(handle.Type(), handle.Get(), record, state, &native, text,
                                   sizeof text, &length));
       ++record) {
    if (firstState.empty()) firstState = reinterpret_cast<const char*>(state);
    if (!description.empty()) description += '\n';
    description += "SQLSTATE ";
    description += reinterpret_cast<const char*>(state);
    description += ", native error " + std::to_string(native) + ": ";
    description += reinterpret_cast<const char*>(text);
  }
  if (description.empty()) description = "The ODBC driver reported a failure without diagnostics.";
  // A time-out counts as such only on a statement handle. A login time-out on the connection
  // handle falls through to commandError, which the session constructor passes as E_FAIL.
  const bool statementTimedOut =
      firstState.starts_with("HYT") && handle.Type() == SQL_HANDLE_STMT;
  // Order matters: a first SQLSTATE of 08001 gives E_FAIL, HYT00 on a statement gives the
  // abort-limit code, and 42S02 falls to commandError.
  const HRESULT code = firstState.starts_with("28")   ? DB_SEC_E_AUTH_FAILED
                       : firstState.starts_with("08") ? E_FAIL
                       : statementTimedOut            ? DB_E_ABORTLIMITREACHED
                                                      : commandError;
  throw Error(code, kSource, description);
}

void Check(SQLRETURN rc, const Handle& handle, HRESULT commandError = DB_E_ERRORSINCOMMAND) {
  // SQL_SUCCESS_WITH_INFO passes, and SQL_NO_DATA is accepted so that the ends of fetching and of
  // SQLMoreResults are not errors.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) RaiseDiagnostics(handle, commandError);
}

// A value of an ODBC connection string, braced when it holds characters that would end it.
std::string OdbcValue(std::string_view value) {
  // Values without separators or edge spaces go out bare. Otherwise they are braced and each
  // closing brace is doubled, so a;b becomes {a;b} and x}y becomes {x}}y}. An empty value stays
  // empty.
  if (value.find_first_of(";{}=") == std::string_view::npos && !value.starts_with(' ') &&
      !value.ends_with(' ')) {
    return std::string(value);
  }
  std::string braced = "{";
  for (char c : value) {
    braced += c;
    if (c == '}') braced += '}';
  }
  return braced + "}";
}

std::string Property(const Properties& properties, const char* name) {
  const auto found = properties.find(name);
  return found == properties.end() ? std::string() : found->second;
}

// "Data Source= host,port" names the server and its port; a separate "port" serves when the
// data source has none. The module's texts are code page 949, so the string asks the driver
// for that client character set itself: FreeTDS takes ClientCharset, PostgreSQL's driver runs
// ConnSettings after the login; each driver ignores the other's keyword. FreeTDS bounds its
// login by the time-out only with an explicit TDS version (while it negotiates one it waits
// without limit); 7.1 is the oldest version with collations, which every server since accepts.
std::string DriverConnectionString(const Properties& properties) {
  std::string server = Property(properties, "data source");
  std::string port = Property(properties, "port");
  // A comma in the data source wins over a separate port: srv,1500 gives SERVER=srv and PORT=1500.
  if (const size_t comma = server.find(','); comma != std::string::npos) {
    port = server.substr(comma + 1);
    server.erase(comma);
  }
  std::string text = "DRIVER={" SQLOLEDB_ODBC_DRIVER "};SERVER=" + OdbcValue(server) + ";";
  if (!port.empty()) text += "PORT=" + OdbcValue(port) + ";";
  text += "DATABASE=" + OdbcValue(Property(properties, "initial catalog")) + ";";
  text += "UID=" + OdbcValue(Property(properties, "user id")) + ";";
  text += "PWD=" + OdbcValue(Property(properties, "password")) + ";";
  text += "TDS_Version=7.1;ClientCharset=CP949;ConnSettings=SET client_encoding TO 'UHC';";
  return text;
}

// One bound parameter: its buffer lives until the results are drained.
struct Binding {
  // Only the member matching the parameter's type is used. SQLBindParameter keeps the addresses of
  // that member and of indicator, so a Binding must not move until Execute has read the results
  // back.
  std::string text;
  int32_t integer = 0;
  double real = 0;
  SQLLEN indicator = 0;
};

void Bind(const Handle& statement, SQLUSMALLINT number, const Parameter& parameter,
          Binding& binding) {
  SQLSMALLINT io = SQL_PARAM_INPUT;
  // Any direction other than input, output or input-output raises feature-not-available.
  switch (parameter.Direction()) {
    case adParamInput: io = SQL_PARAM_INPUT; break;
    case adParamOutput: io = SQL_PARAM_OUTPUT; break;
    case adParamInputOutput: io = SQL_PARAM_INPUT_OUTPUT; break;
    default: Raise(adErrFeatureNotAvailable, "ADODB.Command");
  }
  // Only adVarChar, adInteger and adDouble are bound; every other type raises.
  const VARTYPE vt = parameter.Type() == adVarChar  ? VT_BSTR
                     : parameter.Type() == adInteger ? VT_I4
                     : parameter.Type() == adDouble  ? VT_R8
                                                     : VT_EMPTY;
  if (vt == VT_EMPTY) Raise(adErrFeatureNotAvailable, "ADODB.Command");

  const bool sendsValue = io != SQL_PARAM_OUTPUT;
  // A varchar parameter set by PutText is sent as its CP949 bytes directly. Value is read only
  // otherwise, which keeps a text from being converted to a BSTR and back.
  const std::string* text = vt == VT_BSTR ? parameter.Text() : nullptr;
  const VARIANT& value = text ? VARIANT{} : parameter.Value();
  // A value is null when there is no text and the VARIANT is empty or VT_NULL; this matters only
  // for values that are sent.
  const bool null = !text && (value.vt == VT_NULL || value.vt == VT_EMPTY);
  if (sendsValue && text) {
    binding.text = *text;
  } else if (sendsValue && !null && value.vt == vt) {
    if (vt == VT_BSTR) binding.text = com::ToCp949(value.bstrVal);
    if (vt == VT_I4) binding.integer = value.lVal;
    if (vt == VT_R8) binding.real = value.dblVal;
  } else if (sendsValue && !null) {
    com::Variant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, vt))) {
      Raise(adErrDataConversion, "ADODB.Command");
    }
    if (vt == VT_BSTR) binding.text = com::ToCp949(converted.bstrVal);
    if (vt == VT_I4) binding.integer = converted.lVal;
    if (vt == VT_R8) binding.real = converted.dblVal;
  }
  binding.indicator = sendsValue && null ? SQL_NULL_DATA : 0;

  SQLRETURN rc;
  if (vt == VT_BSTR) {
    const SQLLEN declared = parameter.Size() > 0 ? parameter.Size() : kDefaultTextSize;
    const SQLLEN length = static_cast<SQLLEN>(binding.text.size());
    // The indicator carries the byte length of the text, so the buffer's terminator and padding
    // are not sent.
    if (binding.indicator != SQL_NULL_DATA) binding.indicator = length;
    // Room for what comes back; a value longer than the declared size goes out unchanged.
    binding.text.resize(std::max(length, io == SQL_PARAM_INPUT ? 0 : declared) + 1);
    rc = SQLBindParameter(statement.Get(), number, io, SQL_C_CHAR, SQL_VARCHAR,
                          std::max<SQLULEN>(std::max(length, declared), 1), 0,
                          binding.text.data(), static_cast<SQLLEN>(binding.text.size()),
                          &binding.indicator);
  } else if (vt == VT_I4) {
    rc = SQLBindParameter(statement.Get(), number, io, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                          &binding.integer, 0, &binding.indicator);
  } else {
    rc = SQLBindParameter(statement.Get(), number, io, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                          &binding.real, 0, &binding.indicator);
  }
  Check(rc, statement);
}

void Receive(Parameter& parameter, const Binding& binding) {
  com::Variant value;
  if (binding.indicator == SQL_NULL_DATA) {
    value = com::Variant::Null();
  } else if (parameter.Type() == adVarChar) {
    // A negative indicator that is not null, such as SQL_NO_TOTAL, means the length is unknown, so
    // the terminator is searched for instead. Either way the length is capped at the buffer less
    // its terminator: a 60-byte result in a 51-byte buffer yields 50 bytes.
    const size_t length = std::min(binding.indicator < 0 ? std::strlen(binding.text.c_str())
                                                         : static_cast<size_t>(binding.indicator),
                                   binding.text.size() - 1);
    value = com::Variant(com::Bstr::FromCp949(std::string_view(binding.text.data(), length)));
  } else if (parameter.Type() == adInteger) {
    value = com::Variant(binding.integer);
  } else {
    value = com::Variant(binding.real);
  }
  parameter.PutValue(std::move(value));
}

std::string CallText(const std::string& procedure, size_t count) {
  // With no parameters the call has no parentheses; procedure p with three parameters becomes
  // {call p(?,?,?)}.
  if (count == 0) return "{call " + procedure + "}";
  std::string text;
  text.reserve(procedure.size() + 2 * count + 9);
  text.append("{call ").append(procedure).append("(");
  for (size_t i = 0; i < count; ++i) text.append(i == 0 ? "?" : ",?");
  return text.append(")}");
}

// One column of a fetched row, typed as the provider types it.
com::Variant ReadColumn(const Handle& statement, SQLUSMALLINT column, SQLSMALLINT sqlType) {
  SQLLEN indicator = 0;
  // Each fixed-size read passes 0 as the buffer length, which ODBC ignores for fixed C types; the
  // lambda reports whether the column held a value.
  auto read = [&](SQLSMALLINT cType, void* target, SQLLEN size) {
    Check(SQLGetData(statement.Get(), column, cType, target, size, &indicator), statement);
    return indicator != SQL_NULL_DATA;
  };
  com::Variant value;
  switch (sqlType) {
    case SQL_BIT: {
      unsigned char bit = 0;
      if (read(SQL_C_BIT, &bit, 0)) value = com::Variant::Bool(bit != 0);
      break;
    }
    case SQL_TINYINT:
    case SQL_SMALLINT: {
      int16_t number = 0;
      if (read(SQL_C_SSHORT, &number, 0)) {
        value.vt = VT_I2;
        value.iVal = number;
      }
      break;
    }
    case SQL_INTEGER: {
      int32_t number = 0;
      if (read(SQL_C_SLONG, &number, 0)) value = com::Variant(number);
      break;
    }
    case SQL_REAL: {
      float number = 0;
      if (read(SQL_C_FLOAT, &number, 0)) {
        value.vt = VT_R4;
        value.fltVal = number;
      }
      break;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_BIGINT: {
      double number = 0;
      if (read(SQL_C_DOUBLE, &number, 0)) value = com::Variant(number);
      break;
    }
    case SQL_TYPE_DATE:
    // Dates without a time are read as timestamps with a zero time. A date that DateFromParts
    // refuses raises instead of being passed on.
    case SQL_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT stamp{};
      if (!read(SQL_C_TYPE_TIMESTAMP, &stamp, sizeof stamp)) break;
      const std::optional<DATE> date = DateFromParts(
          {stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second});
      if (!date) throw Error(adErrDataConversion, kSource, "A date lies outside 100 to 9999.");
      value.vt = VT_DATE;
      value.date = *date;
      break;
    }
    // Every other column type is read as CP949 text in 4096-byte chunks, until the driver returns
    // SQL_SUCCESS or SQL_NO_DATA.
    default: {
      std::string text;
      char chunk[4096];
      SQLRETURN rc;
      while ((rc = SQLGetData(statement.Get(), column, SQL_C_CHAR, chunk, sizeof chunk,
                              &indicator)) != SQL_NO_DATA) {
        Check(rc, statement);
        if (indicator == SQL_NULL_DATA) return com::Variant::Null();
        // A chunk that was cut holds 4095 bytes plus its terminator. With an unknown or larger
        // total the full chunk is taken; otherwise the indicator's exact length is used. A
        // 10000-byte value thus arrives as 4095, 4095 and 1810.
        const size_t got = indicator == SQL_NO_TOTAL || indicator >= SQLLEN{sizeof chunk}
                               ? sizeof chunk - 1
                               : static_cast<size_t>(indicator);
        text.append(chunk, got);
        if (rc == SQL_SUCCESS) break;
      }
      return com::Variant(com::Bstr::FromCp949(text));
    }
  }
  // The fixed-size cases leave value empty on NULL; this turns them into a NULL variant.
  if (indicator == SQL_NULL_DATA) return com::Variant::Null();
  return value;
}

// environment_ is declared before connection_. It therefore exists, with its ODBC version set by
// Odbc3, before the connection handle is allocated from it, and it is freed after that handle.
class SqlServerSession final : public Session {
 public:
  SqlServerSession(const Properties& properties, int32_t loginTimeout)
      : environment_(SQL_HANDLE_ENV, SQL_NULL_HANDLE),
        connection_(SQL_HANDLE_DBC, Odbc3(environment_)) {
    // The login time-out must be set before SQLDriverConnect. Failures here and in connecting map
    // to E_FAIL unless the SQLSTATE says otherwise.
    Check(SQLSetConnectAttr(connection_.Get(), SQL_ATTR_LOGIN_TIMEOUT, Seconds(loginTimeout), 0),
          connection_, E_FAIL);
    const std::string text = DriverConnectionString(properties);
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // SQL_DRIVER_NOPROMPT fails instead of asking for missing details; the completed string
    // written to out is not used.
    Check(SQLDriverConnect(connection_.Get(), nullptr,
                           reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                           out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT),
          connection_, E_FAIL);
  }
  ~SqlServerSession() override { SQLDisconnect(connection_.Get()); }

  void Execute(const std::string& text, CommandTypeEnum type,
               const std::vector<Ref<Parameter>>& parameters, int32_t timeout) override {
    const Handle statement(SQL_HANDLE_STMT, connection_.Get());
    LimitTime(statement, timeout);
    // Sized once and never resized, so the buffers bound below keep their addresses until the loop
    // that reads them back.
    std::vector<Binding> bindings(parameters.size());
    // Last parameter first: a driver sizes its binding records to the highest number bound, so
    // it grows them once here rather than on every bind.
    for (size_t i = parameters.size(); i-- > 0;) {
      Bind(statement, static_cast<SQLUSMALLINT>(i + 1), *parameters[i], bindings[i]);
    }
    // A stored procedure becomes an ODBC call escape with one marker per parameter; text commands
    // are sent as given.
    const std::string sql = type == adCmdStoredProc ? CallText(text, parameters.size()) : text;
    Check(SQLExecDirect(statement.Get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                        SQL_NTS),
          statement);
    // Output parameters arrive after the last result, so every result is drained first.
    SQLRETURN rc;
    while ((rc = SQLMoreResults(statement.Get())) != SQL_NO_DATA) Check(rc, statement);
    for (size_t i = 0; i < parameters.size(); ++i) {
      // Input-output and output parameters read their buffers back; input ones keep their values.
      if (parameters[i]->Direction() != adParamInput) Receive(*parameters[i], bindings[i]);
    }
  }

  Table Query(const std::string& text, int32_t timeout) override {
    const Handle statement(SQL_HANDLE_STMT, connection_.Get());
    LimitTime(statement, timeout);
    Check(SQLExecDirect(statement.Get(),
                        reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS),
          statement);
    SQLSMALLINT columns = 0;
    Check(SQLNumResultCols(statement.Get(), &columns), statement);
    Table table;
    std::vector<SQLSMALLINT> types(columns);
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      SQLCHAR name[256];
      SQLSMALLINT nameLength = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      Check(SQLDescribeCol(statement.Get(), c, name, sizeof name, &nameLength, &types[c - 1],
                           &size, &digits, &nullable),
            statement);
      table.names.emplace_back(reinterpret_cast<const char*>(name));
    }
    SQLRETURN rc;
    while ((rc = SQLFetch(statement.Get())) != SQL_NO_DATA) {
      Check(rc, statement);
      std::vector<com::Variant>& row = table.rows.emplace_back();
      // Columns are read in increasing order, which SQLGetData requires unless a driver allows any
      // order.
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        row.push_back(ReadColumn(statement, c, types[c - 1]));
      }
    }
    return table;
  }

 private:
  // ODBC passes integer attributes in the pointer argument itself, so the count is cast rather
  // than pointed to.
  static SQLPOINTER Seconds(int32_t seconds) {
    return reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds));
  }

  // Each command runs on a statement of its own: a driver binds parameters to a fresh handle
  // for less than rebinding a used one costs.
  static void LimitTime(const Handle& statement, int32_t timeout) {
    Check(SQLSetStmtAttr(statement.Get(), SQL_ATTR_QUERY_TIMEOUT, Seconds(timeout), 0), statement);
  }

  static SQLHANDLE Odbc3(const Handle& environment) {
    SQLSetEnvAttr(environment.Get(), SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return environment.Get();
  }

  Handle environment_;
  Handle connection_;
};

}  // namespace

std::unique_ptr<Session> OpenSqlServer(const Properties& properties, int32_t loginTimeout) {
  return std::make_unique<SqlServerSession>(properties, loginTimeout);
}

}  // namespace ado::internal
