// Provider Microsoft.Jet.OLEDB.4.0 for .xls workbooks, read through FreeXL.
#include <freexl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ado/internal.h"
#include "base/base.h"
#include "text/cp949.h"

namespace ado::internal {

namespace {

constexpr char kSource[] = "Microsoft.Jet.OLEDB.4.0";

[[noreturn]] void Fail(HRESULT code, std::string description) {
  throw Error(code, kSource, std::move(description));
}

// FreeXL hands out UTF-8; malformed sequences become U+FFFD.
com::Bstr BstrFromUtf8(std::string_view utf8) { return com::Bstr(text::Utf8ToUtf16(utf8)); }

// FreeXL's texts of dates and times: "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS".
com::Variant DateValue(const char* text) {
  // Fields that are not parsed keep these defaults, so a time alone lands on the default date
  // part. The defaults are restored before the time pattern because the earlier attempts may have
  // overwritten them.
  DateTime parts{1899, 12, 30, 0, 0, 0};
  char rest = 0;
  // Patterns are tried longest first. Each trailing %c reads any extra character, which raises the
  // count past the expected one, so text with a tail is refused.
  const bool read =
      std::sscanf(text, "%d-%d-%d %d:%d:%d%c", &parts.year, &parts.month, &parts.day,
                  &parts.hour, &parts.minute, &parts.second, &rest) == 6 ||
      std::sscanf(text, "%d-%d-%d%c", &parts.year, &parts.month, &parts.day, &rest) == 3 ||
      (parts = {1899, 12, 30, 0, 0, 0},
       std::sscanf(text, "%d:%d:%d%c", &parts.hour, &parts.minute, &parts.second, &rest) == 3);
  const std::optional<DATE> date = read ? DateFromParts(parts) : std::nullopt;
  // Text that fits no pattern, or parts that DateFromParts refuses, come back as the original text
  // instead of failing.
  if (!date) return com::Variant(BstrFromUtf8(text));
  com::Variant value;
  value.vt = VT_DATE;
  value.date = *date;
  return value;
}

// One parsed query: SELECT [a], [b] FROM [Sheet$] (or SELECT * ...).
struct Query {
  std::vector<std::string> columns;  // empty for *
  std::string sheet;
};

class QueryReader {
 public:
  // Reads the text by hand: keywords match without regard to case, and names are either bracketed
  // or end at a blank or comma. at_ only moves forward.
  explicit QueryReader(std::string_view text) : text_(text) {}

  Query Read() {
    Query query;
    Keyword("select");
    if (Take('*')) {
      Keyword("from");
    } else {
      // Worked through: select [a b], c from [S$] gives the columns a b and c and the sheet S.
      do query.columns.push_back(Name()); while (Take(','));
      Keyword("from");
    }
    query.sheet = Name();
    Blanks();
    // The sheet name must end in $, which is stripped, and nothing but blanks may follow it.
    if (at_ != text_.size() || !query.sheet.ends_with('$')) Syntax();
    query.sheet.pop_back();
    return query;
  }

 private:
  [[noreturn]] void Syntax() {
    Fail(DB_E_ERRORSINCOMMAND, "Syntax error in query: " + std::string(text_));
  }
  void Blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                  text_[at_] == '\r' || text_[at_] == '\n')) {
      ++at_;
    }
  }
  bool Take(char c) {
    Blanks();
    if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
    return false;
  }
  void Keyword(std::string_view word) {
    Blanks();
    // substr clamps at the end of the text, so a keyword cut short compares unequal and raises.
    if (!base::EqualsNoCase(text_.substr(at_, word.size()), word)) Syntax();
    at_ += word.size();
    if (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) ||
                               text_[at_] == '_')) {
      Syntax();  // a longer word, such as SELECTED
    }
  }
  std::string Name() {
    Blanks();
    size_t end;
    std::string name;
    if (Take('[')) {
      // Brackets do not nest and have no escape: the name ends at the first ], and may hold blanks
      // and commas.
      end = text_.find(']', at_);
      if (end == std::string_view::npos) Syntax();
      name = text_.substr(at_, end - at_);
      at_ = end + 1;
    } else {
      end = text_.find_first_of(" \t\r\n,", at_);
      if (end == std::string_view::npos) end = text_.size();
      name = text_.substr(at_, end - at_);
      at_ = end;
    }
    // Empty names such as [] raise.
    if (name.empty()) Syntax();
    return name;
  }

  std::string_view text_;
  size_t at_ = 0;
};

class Workbook {
 public:
  explicit Workbook(const std::string& path) {
    // Files whose first eight bytes differ from kSignature never reach freexl_open; they take
    // FreeXL's invalid-header code and end in the format error.
    const int rc = IsCompoundDocument(path) ? freexl_open(path.c_str(), &handle_)
                                            : FREEXL_INVALID_CFBF_HEADER;
    if (rc == FREEXL_OK && handle_) return;
    // freexl_close runs on every failed path, so a handle left by a half-finished open is released
    // before raising.
    freexl_close(handle_);
    if (rc == FREEXL_FILE_NOT_FOUND) Fail(E_FAIL, "Could not find file '" + path + "'.");
    // FreeXL may also answer OK without a handle, for a file it gave up on half-way.
    Fail(E_FAIL, "External table is not in the expected format.");
  }
  ~Workbook() { freexl_close(handle_); }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // Makes the named sheet the active one; nothing is read from an unselected sheet.
  bool Select(std::string_view sheet) {
    unsigned int count = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) return false;
    // Indices stop at 0xFFFF because FreeXL takes them as unsigned short. The first sheet whose
    // name, converted to CP949, matches without regard to case is selected.
    for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(handle_, static_cast<unsigned short>(i), &name) ==
              FREEXL_OK &&
          name && base::EqualsNoCase(text::Utf8ToCp949(name), sheet)) {
        return freexl_select_active_worksheet(handle_, static_cast<unsigned short>(i)) ==
               FREEXL_OK;
      }
    }
    return false;
  }

  void Dimensions(unsigned int& rows, unsigned short& columns) const {
    if (freexl_worksheet_dimensions(handle_, &rows, &columns) != FREEXL_OK) Unreadable();
  }

  com::Variant Cell(unsigned int row, unsigned short column) const {
    FreeXL_CellValue cell;
    if (freexl_get_cell_value(handle_, row, column, &cell) != FREEXL_OK) Unreadable();
    switch (cell.type) {
      // Integers come back as doubles, so every numeric cell is VT_R8.
      case FREEXL_CELL_INT: return com::Variant(static_cast<double>(cell.value.int_value));
      case FREEXL_CELL_DOUBLE: return com::Variant(cell.value.double_value);
      case FREEXL_CELL_TEXT:
      case FREEXL_CELL_SST_TEXT: return com::Variant(BstrFromUtf8(cell.value.text_value));
      case FREEXL_CELL_DATE:
      case FREEXL_CELL_DATETIME:
      case FREEXL_CELL_TIME: return DateValue(cell.value.text_value);
      // Any other cell type, such as an empty cell, is NULL.
      default: return com::Variant::Null();
    }
  }

 private:
  // FreeXL loses memory on files that are not compound documents at all, so those never
  // reach it. A file that cannot be read is left for FreeXL to report.
  static bool IsCompoundDocument(const std::string& path) {
    static constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                                    0xA1, 0xB1, 0x1A, 0xE1};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return true;
    unsigned char head[sizeof kSignature] = {};
    const bool matches = std::fread(head, 1, sizeof head, file) == sizeof head &&
                         std::memcmp(head, kSignature, sizeof head) == 0;
    std::fclose(file);
    return matches;
  }
  [[noreturn]] static void Unreadable() { Fail(E_FAIL, "The workbook cannot be read."); }

  const void* handle_ = nullptr;
};

// The name of a column: its header cell's text; F1, F2, ... where the header is empty.
std::string ColumnName(const Workbook& book, unsigned short column) {
  // Row 0 is the header. A text header is used as it is, and a number or date header becomes its
  // text through VariantChangeType. Only an empty or unconvertible header gets the F name, so
  // column index 2 becomes F3.
  const com::Variant header = book.Cell(0, column);
  if (header.vt == VT_BSTR) return com::ToCp949(header.bstrVal);
  com::Variant text;
  if (header.vt != VT_NULL && SUCCEEDED(VariantChangeType(&text, &header, 0, VT_BSTR))) {
    return com::ToCp949(text.bstrVal);
  }
  return "F" + std::to_string(column + 1);
}

class WorkbookSession final : public Session {
 public:
  explicit WorkbookSession(const std::string& path) : book_(path) {}

  // A workbook is a local file: reads are not bounded by the command time-out.
  void Execute(const std::string&, CommandTypeEnum, const std::vector<Ref<Parameter>>&,
               int32_t) override {
    // Every command execution on a workbook raises; only Query reads data.
    Raise(adErrFeatureNotAvailable, kSource);
  }

  Table Query(const std::string& text, int32_t) override {
    // The qualified name is needed because the Query member hides the struct.
    const ::ado::internal::Query query = QueryReader(text).Read();
    if (!book_.Select(query.sheet)) {
      Fail(DB_E_NOTABLE, "Could not find the object '" + query.sheet +
                             "$'. Make sure the object exists and that its name and the path "
                             "are spelled correctly.");
    }
    unsigned int rows = 0;
    unsigned short width = 0;
    book_.Dimensions(rows, width);
    std::vector<std::string> names;
    // An empty sheet has no header row, so it yields no columns and no rows.
    for (unsigned short column = 0; rows > 0 && column < width; ++column) {
      names.push_back(ColumnName(book_, column));
    }
    std::vector<unsigned short> picked;
    Table table;
    if (query.columns.empty()) {
      // SELECT * takes every column in sheet order.
      for (unsigned short column = 0; column < names.size(); ++column) picked.push_back(column);
    }
    for (const std::string& wanted : query.columns) {
      const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
        return base::EqualsNoCase(name, wanted);
      });
      // An unknown column name raises the missing-parameter error. A name asked for twice is
      // picked twice, and duplicate headers resolve to the first.
      if (found == names.end()) {
        Fail(DB_E_PARAMNOTOPTIONAL, "No value given for one or more required parameters.");
      }
      picked.push_back(static_cast<unsigned short>(found - names.begin()));
    }
    for (unsigned short column : picked) table.names.push_back(names[column]);
    // Data rows start after the header: when Dimensions reports 5 rows, the table gets 4 records.
    for (unsigned int row = 1; row < rows; ++row) {
      std::vector<com::Variant>& values = table.rows.emplace_back();
      for (unsigned short column : picked) values.push_back(book_.Cell(row, column));
    }
    return table;
  }

 private:
  Workbook book_;
};

}  // namespace

std::unique_ptr<Session> OpenWorkbook(const Properties& properties) {
  const auto extended = properties.find("extended properties");
  // The extended properties must begin with Excel in any case; a missing key fails the same way.
  if (extended == properties.end() || !base::EqualsNoCase(extended->second.substr(0, 5), "Excel")) {
    Fail(E_FAIL, "Could not find installable ISAM.");
  }
  const auto source = properties.find("data source");
  const std::string path = source == properties.end() ? "" : source->second;
  // The path is converted from CP949 to UTF-8 before it reaches fopen and FreeXL; a missing data
  // source gives an empty path.
  return std::make_unique<WorkbookSession>(text::Cp949ToUtf8(path));
}

}  // namespace ado::internal
