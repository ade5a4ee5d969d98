// The value-to-text rules of the SMS module's database access: how a field or parameter value
// that ADO hands over as a VARIANT becomes the code page 949 text the engine works on.
#pragma once

#include <string>

#include "com/types.h"

namespace textwellcom {

// The text of a value, as the wrappers read fields and parameters: empty for VT_EMPTY and
// VT_NULL, integers in decimal, VT_BOOL "1"/"0", VT_R4 and VT_R8 (and VT_DECIMAL as a double)
// in the general number format with 10 and 20 digits, VT_DATE through strftime with
// `dateFormat` (empty: "%Y-%m-%d %H:%M:%S"), VT_BSTR in code page 949. False, with `text`
// unchanged, for any other type.
bool ValueToText(const VARIANT& value, const std::string& dateFormat, std::string& text);

// The general number format with `digits` significant digits: fixed notation for decimal
// exponents -1 to digits-1, else a mantissa and a three-digit exponent; trailing zeros go, the
// point stays: 12 -> "12.", 0.5 -> "0.5", 0.00001 -> "1.e-005". The digits are the fewest that
// read back as the same double (at most 17), rounded to `digits` when there are more.
std::string GeneralNumber(double value, int digits);

}  // namespace textwellcom
