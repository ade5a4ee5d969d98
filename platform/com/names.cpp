// The GUID text form and the system's message texts.
#include <cstdio>

#include "com/types.h"

namespace com {

// Uppercase hex in the registry's braced form: 38 characters plus the terminator fill text
// exactly. Data4's first two bytes make the fourth group and its other six the fifth; Data1 = 0x1A
// prints as 0000001A.
std::string FormatGuid(const GUID& g) {
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

namespace {

// One row of the table: a result code and its fixed English text.
struct Message {
  HRESULT code;
  const char* text;
};

// Searched front to back, so if a code appeared twice the first row would win.
constexpr Message kSystemMessages[] = {
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_FAIL, "Unspecified error"},
    {E_UNEXPECTED, "Catastrophic failure"},
    {E_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {DISP_E_UNKNOWNINTERFACE, "Unknown interface"},
    {DISP_E_MEMBERNOTFOUND, "Member not found"},
    {DISP_E_PARAMNOTFOUND, "Parameter not found"},
    {DISP_E_TYPEMISMATCH, "Type mismatch"},
    {DISP_E_UNKNOWNNAME, "Unknown name"},
    {DISP_E_NONAMEDARGS, "Does not support named arguments"},
    {DISP_E_BADVARTYPE, "Bad variable type"},
    {DISP_E_EXCEPTION, "Exception occurred"},
    {DISP_E_OVERFLOW, "Out of present range"},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters"},
    {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional"},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation"},
    {CLASS_E_CLASSNOTAVAILABLE, "The module does not serve this class"},
    {REGDB_E_READREGDB, "The registry store cannot be read"},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {CO_E_CLASSSTRING, "Invalid class string"},
    {CO_E_DLLNOTFOUND, "The registered module cannot be loaded"},
    {CO_E_ERRORINDLL, "The registered module is not a COM server"},
};

}  // namespace

// Answers nullptr for any code without a row, so callers need their own fallback text; the
// returned texts are static and never freed.
const char* SystemMessage(HRESULT code) noexcept {
  for (const Message& row : kSystemMessages)
    if (row.code == code) return row.text;
  return nullptr;
}

}  // namespace com
