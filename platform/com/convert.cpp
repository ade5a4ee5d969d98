// VariantChangeType: the conversions a script host makes between numbers, texts, booleans and
// dates. The table of what converts to what is in bstr_variant.h.
#include <charconv>
#include <cfloat>
#include <cmath>
#include <limits>

#include "com/boundary.h"
#include "com/bstr_variant.h"
#include "com/internal.h"

namespace {

using com::internal::Dereference;

// A numeric reading of a source value: exact where the source is exact.
struct Numeric {
  // Defaults to Integer, so the integer cases of ReadNumeric set only `integer`.
  enum class Kind { Integer, Real, Currency, Decimal } kind = Kind::Integer;
  // Currency keeps four decimal places in an integer: 1.5 is held as 15000.
  int64_t integer = 0;  // Integer; Currency (scaled by 10,000)
  double real = 0;      // Real
  DECIMAL decimal{};    // Decimal
};

using u128 = unsigned __int128;

// The 96-bit mantissa, Hi32 above Lo64.
u128 DecimalMantissa(const DECIMAL& d) { return u128{d.Hi32} << 64 | d.Lo64; }

// Scales reach this only after the check against 28, and 10^28 fits in 128 bits.
u128 PowerOfTen(int exponent) {
  u128 p = 1;
  while (exponent-- > 0) p *= 10;
  return p;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Blanks, sign, digits with "," between digit groups, ".", exponent. S_OK, DISP_E_TYPEMISMATCH
// or DISP_E_OVERFLOW.
HRESULT ParseNumber(std::u16string_view text, double& out) {
  text = Trim(text);
  // Builds a plain ASCII copy for std::from_chars, which takes no '+' sign and no group commas, so
  // both are dropped here.
  std::string plain;
  size_t i = 0;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    if (text[i] == u'-') plain += '-';
    ++i;
  }
  int digits = 0;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      plain += static_cast<char>(text[i]);
      ++digits;
    } else if (text[i] == u',' && digits > 0 && i + 1 < text.size() && IsDigit(text[i + 1])) {
      continue;
    } else {
      break;
    }
  }
  // Fraction digits count toward `digits`, so ".5" is a number while "." alone fails below.
  if (i < text.size() && text[i] == u'.') {
    plain += '.';
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits)
      plain += static_cast<char>(text[i]);
  }
  if (digits == 0) return DISP_E_TYPEMISMATCH;
  // An exponent needs at least one digit: "1e" and "1e+" are type mismatches.
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    plain += 'e';
    ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
      plain += static_cast<char>(text[i++]);
    const size_t start = i;
    for (; i < text.size() && IsDigit(text[i]); ++i) plain += static_cast<char>(text[i]);
    if (i == start) return DISP_E_TYPEMISMATCH;
  }
  // Any character left over, such as "12abc", makes the whole text a mismatch.
  if (i != text.size()) return DISP_E_TYPEMISMATCH;
  const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), out);
  // A value beyond double range, such as "1e400", is an overflow rather than a mismatch.
  if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  return ec == std::errc() && end == plain.data() + plain.size() ? S_OK : DISP_E_TYPEMISMATCH;
}

HRESULT ReadNumeric(const VARIANT& v, Numeric& out) {
  switch (v.vt) {
    case VT_EMPTY: out.integer = 0; return S_OK;
    case VT_I2: out.integer = v.iVal; return S_OK;
    case VT_I4: case VT_INT: out.integer = v.lVal; return S_OK;
    case VT_UI1: out.integer = v.bVal; return S_OK;
    case VT_UI4: out.integer = v.ulVal; return S_OK;
    // True reads as -1, as a script host counts it.
    case VT_BOOL: out.integer = v.boolVal ? -1 : 0; return S_OK;
    case VT_R4: out.kind = Numeric::Kind::Real; out.real = v.fltVal; return S_OK;
    // A date is read as its day number.
    case VT_R8: case VT_DATE: out.kind = Numeric::Kind::Real; out.real = v.dblVal; return S_OK;
    case VT_CY: out.kind = Numeric::Kind::Currency; out.integer = v.cyVal.int64; return S_OK;
    case VT_DECIMAL:
      // A scale above 28 is refused before PowerOfTen or the division relies on it.
      if (v.decVal.scale > 28) return E_INVALIDARG;
      out.kind = Numeric::Kind::Decimal;
      out.decimal = v.decVal;
      return S_OK;
    case VT_BSTR:
      out.kind = Numeric::Kind::Real;
      return ParseNumber(com::View(v.bstrVal), out.real);
    default: return DISP_E_TYPEMISMATCH;
  }
}

double ToReal(const Numeric& n) {
  switch (n.kind) {
    case Numeric::Kind::Integer: return static_cast<double>(n.integer);
    case Numeric::Kind::Real: return n.real;
    case Numeric::Kind::Currency: return static_cast<double>(n.integer) / 10000.0;
    case Numeric::Kind::Decimal: {
      // The long double quotient keeps more bits than double before the final rounding.
      const long double value = static_cast<long double>(DecimalMantissa(n.decimal)) /
                                static_cast<long double>(PowerOfTen(n.decimal.scale));
      return static_cast<double>(n.decimal.sign & DECIMAL_NEG ? -value : value);
    }
  }
  return 0;
}

// quotient / divisor rounded half to even, for a non-negative quotient and remainder.
u128 RoundHalfEven(u128 quotient, u128 remainder, u128 divisor) {
  // Compares twice the remainder with the divisor. For 25000 / 10000, quotient 2 and remainder
  // 5000 give a tie, and the even 2 stays. For 35000 the odd 3 becomes 4.
  const u128 twice = remainder * 2;
  if (twice > divisor || (twice == divisor && (quotient & 1))) ++quotient;
  return quotient;
}

HRESULT ToInteger(const Numeric& n, int64_t low, int64_t high, int64_t& out) {
  switch (n.kind) {
    case Numeric::Kind::Integer:
      out = n.integer;
      break;
    case Numeric::Kind::Real: {
      // Half to even, as the default rounding mode does.
      const double rounded = std::nearbyint(n.real);
      // Written as a negated test so that NaN and infinities fail it too.
      if (!(rounded >= static_cast<double>(low) && rounded <= static_cast<double>(high)))
        return DISP_E_OVERFLOW;
      out = static_cast<int64_t>(rounded);
      return S_OK;
    }
    case Numeric::Kind::Currency: {
      const bool negative = n.integer < 0;
      // Takes the magnitude without negating INT64_MIN: -(n + 1) fits in int64, and adding 1 in
      // 128 bits gives 2^63.
      const u128 magnitude = negative ? u128(-(n.integer + 1)) + 1 : u128(n.integer);
      const u128 whole = RoundHalfEven(magnitude / 10000, magnitude % 10000, 10000);
      out = negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
      break;
    }
    case Numeric::Kind::Decimal: {
      const u128 mantissa = DecimalMantissa(n.decimal);
      const u128 divisor = PowerOfTen(n.decimal.scale);
      const u128 whole = RoundHalfEven(mantissa / divisor, mantissa % divisor, divisor);
      // A 96-bit mantissa divided by a small scale can exceed int64, so this is checked before the
      // cast.
      if (whole > u128(std::numeric_limits<int64_t>::max())) return DISP_E_OVERFLOW;
      out = n.decimal.sign & DECIMAL_NEG ? -static_cast<int64_t>(whole)
                                         : static_cast<int64_t>(whole);
      break;
    }
  }
  // Integer, Currency and Decimal results all meet the caller's range here: 40000 into VT_I2 is an
  // overflow.
  return out >= low && out <= high ? S_OK : DISP_E_OVERFLOW;
}

HRESULT ToCurrency(const Numeric& n, int64_t& out) {
  if (n.kind == Numeric::Kind::Currency) {
    out = n.integer;
    return S_OK;
  }
  if (n.kind == Numeric::Kind::Integer) {
    // Checking against max / 10000 first keeps the multiplication from overflowing.
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10000;
    if (n.integer > kLimit || n.integer < -kLimit) return DISP_E_OVERFLOW;
    out = n.integer * 10000;
    return S_OK;
  }
  // Real and Decimal go through double, rounded half to even at the fourth decimal place.
  const double scaled = std::nearbyint(ToReal(n) * 10000.0);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0))
    return DISP_E_OVERFLOW;
  out = static_cast<int64_t>(scaled);
  return S_OK;
}

bool IsZero(const Numeric& n) {
  switch (n.kind) {
    case Numeric::Kind::Integer: case Numeric::Kind::Currency: return n.integer == 0;
    case Numeric::Kind::Real: return n.real == 0;
    // A Decimal is zero whatever its sign and scale once the mantissa is zero.
    case Numeric::Kind::Decimal: return DecimalMantissa(n.decimal) == 0;
  }
  return true;
}

// Each byte becomes one char16_t, so this is used for ASCII output only.
std::u16string Widen(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// The shortest digits that read back as `value`, laid out as "%.<precision>G" lays out: plain
// for exponents -4..precision-1, else "d.dddE+XX".
template <class Real>
std::u16string FormatReal(Real value, int precision) {
  // Both zeros, +0 and -0, give "0"; to_chars would keep the sign of -0.
  if (value == 0) return u"0";
  char buffer[64];
  // Scientific form without a precision yields the shortest digits that read back exactly: 1.5e20
  // gives "1.5e+20", digits "15", exponent 20.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = text.find('e');
  const bool negative = text[0] == '-';
  std::string digits;
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars takes no '+', so it is skipped before the exponent is read.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  std::string out = negative ? "-" : "";
  // With precision 15, exponent 20 gives "1.5E+20" and 1e-5 gives "1E-05"; exponents shorter than
  // two digits are padded.
  if (exponent < -4 || exponent >= precision) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "E-" : "E+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    // 0.00123 has digits "123" and exponent -3: two zeros after "0." give "0.00123".
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    const size_t whole = static_cast<size_t>(exponent) + 1;
    // 1500 has digits "15" and whole 4, so it is padded to "1500". 12.5 has digits "125" and whole
    // 2, so it is split to "12.5".
    if (digits.size() <= whole) {
      out += digits + std::string(whole - digits.size(), '0');
    } else {
      out += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return Widen(out);
}

// magnitude / 10^scale, exactly, without trailing zeros in the fraction.
std::u16string FormatScaled(bool negative, u128 magnitude, int scale) {
  std::string digits;
  do {
    // The digits are built from the lowest one up, and the do-loop makes zero give "0".
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude > 0);
  if (scale > 0) {
    if (digits.size() <= static_cast<size_t>(scale))
      digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(scale), ".");
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  // A zero never gets a sign, so a negative zero Decimal reads "0".
  if (negative && digits != "0") digits.insert(0, "-");
  return Widen(digits);
}

HRESULT ToText(const VARIANT& v, uint16_t flags, std::u16string& out) {
  switch (v.vt) {
    case VT_EMPTY: out.clear(); return S_OK;
    case VT_I2: out = Widen(std::to_string(v.iVal)); return S_OK;
    case VT_I4: case VT_INT: out = Widen(std::to_string(v.lVal)); return S_OK;
    case VT_UI1: out = Widen(std::to_string(v.bVal)); return S_OK;
    case VT_UI4: out = Widen(std::to_string(v.ulVal)); return S_OK;
    case VT_BOOL:
      // Either flag gives the words; without them a boolean is its number.
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
        out = v.boolVal ? u"True" : u"False";
      else
        out = v.boolVal ? u"-1" : u"0";
      return S_OK;
    case VT_R8:
      if (!std::isfinite(v.dblVal)) return DISP_E_OVERFLOW;
      // Double and float use the plain layout up to 15 and 7 digits of exponent respectively.
      out = FormatReal(v.dblVal, 15);
      return S_OK;
    case VT_R4:
      if (!std::isfinite(v.fltVal)) return DISP_E_OVERFLOW;
      out = FormatReal(v.fltVal, 7);
      return S_OK;
    case VT_CY: {
      const int64_t c = v.cyVal.int64;
      // Uses the same two-step magnitude as ToInteger so that the most negative currency does not
      // overflow.
      out = FormatScaled(c < 0, c < 0 ? u128(-(c + 1)) + 1 : u128(c), 4);
      return S_OK;
    }
    case VT_DECIMAL:
      if (v.decVal.scale > 28) return E_INVALIDARG;
      out = FormatScaled(v.decVal.sign & DECIMAL_NEG, DecimalMantissa(v.decVal), v.decVal.scale);
      return S_OK;
    case VT_DATE: {
      // FormatDate has no text for a day outside the calendar range, which is answered as
      // overflow.
      std::optional<std::u16string> text = com::internal::FormatDate(v.date);
      if (!text) return DISP_E_OVERFLOW;
      out = std::move(*text);
      return S_OK;
    }
    case VT_BSTR: out = com::View(v.bstrVal); return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

bool EqualsAsciiNoCase(std::u16string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] > 0x7F) return false;
    if (base::LowerAscii(static_cast<char>(text[i])) != base::LowerAscii(word[i]))
      return false;
  }
  return true;
}

// A text is tried as True/False first. Otherwise it is read as a number: "0" is False, "2" is
// True, "abc" is a type mismatch.
HRESULT ToBool(const VARIANT& v, bool& out) {
  if (v.vt == VT_BSTR) {
    const std::u16string_view text = Trim(com::View(v.bstrVal));
    if (EqualsAsciiNoCase(text, "True") || EqualsAsciiNoCase(text, "False")) {
      out = EqualsAsciiNoCase(text, "True");
      return S_OK;
    }
  }
  Numeric n;
  const HRESULT hr = ReadNumeric(v, n);
  if (FAILED(hr)) return hr;
  out = !IsZero(n);
  return S_OK;
}

constexpr double kFirstDate = -657434.0;  // 0100-01-01
constexpr double kEndOfDates = 2958466.0;  // 10000-01-01

HRESULT ToDate(const VARIANT& v, double& out) {
  if (v.vt == VT_BSTR) {
    const std::optional<DATE> date = com::internal::ParseDate(com::View(v.bstrVal));
    if (!date) return DISP_E_TYPEMISMATCH;
    out = *date;
    return S_OK;
  }
  Numeric n;
  const HRESULT hr = ReadNumeric(v, n);
  if (FAILED(hr)) return hr;
  out = ToReal(n);
  // A number becomes a date only within the range that SplitScriptDate accepts.
  return out > kFirstDate - 1 && out < kEndOfDates ? S_OK : DISP_E_OVERFLOW;
}

HRESULT ToInterface(const VARIANT& v, VARTYPE type, VARIANT& out) {
  if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
  IUnknown* object = v.vt == VT_DISPATCH ? v.pdispVal : v.punkVal;
  void* converted = nullptr;
  // A null object converts to a null pointer of the target type.
  if (object) {
    const HRESULT hr =
        object->QueryInterface(type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &converted);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  }
  out.vt = type;
  // The QueryInterface result carries the one reference that `out` now owns.
  out.byref = converted;
  return S_OK;
}

// Converts a by-value source into `out`, which is empty on entry.
HRESULT Convert(const VARIANT& v, uint16_t flags, VARTYPE type, com::Variant& out) {
  // A value already of the target type goes to CopyValue with no conversion.
  if (v.vt == type) return com::internal::CopyValue(&out, v);
  HRESULT hr = S_OK;
  switch (type) {
    case VT_EMPTY:
      return v.vt == VT_EMPTY ? S_OK : DISP_E_TYPEMISMATCH;
    case VT_NULL:
      // Null is made only from Empty.
      if (v.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
      out.vt = VT_NULL;
      return S_OK;
    case VT_ERROR:
      return DISP_E_TYPEMISMATCH;
    case VT_DISPATCH: case VT_UNKNOWN:
      return ToInterface(v, type, out);
    case VT_BSTR: {
      std::u16string text;
      hr = ToText(v, flags, text);
      if (FAILED(hr)) return hr;
      // A failed allocation leaves `out` empty and answers E_OUTOFMEMORY instead of throwing.
      out.bstrVal = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
      if (!out.bstrVal) return E_OUTOFMEMORY;
      out.vt = VT_BSTR;
      return S_OK;
    }
    case VT_BOOL: {
      bool value = false;
      hr = ToBool(v, value);
      if (FAILED(hr)) return hr;
      out.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    }
    case VT_DATE:
      // The day number may be written before the check, but vt is set only at the end, so a failed
      // `out` is never read as a date.
      hr = ToDate(v, out.date);
      break;
    default: {
      Numeric n;
      hr = ReadNumeric(v, n);
      if (FAILED(hr)) return hr;
      int64_t integer = 0;
      switch (type) {
        case VT_I2:
          hr = ToInteger(n, INT16_MIN, INT16_MAX, integer);
          // The narrowing cast is harmless on failure: vt stays empty, so the value is never read.
          out.iVal = static_cast<int16_t>(integer);
          break;
        case VT_I4: case VT_INT:
          hr = ToInteger(n, INT32_MIN, INT32_MAX, integer);
          out.lVal = static_cast<int32_t>(integer);
          break;
        case VT_UI1:
          hr = ToInteger(n, 0, UINT8_MAX, integer);
          out.bVal = static_cast<uint8_t>(integer);
          break;
        case VT_UI4:
          hr = ToInteger(n, 0, UINT32_MAX, integer);
          out.ulVal = static_cast<uint32_t>(integer);
          break;
        case VT_R8:
          out.dblVal = ToReal(n);
          break;
        case VT_R4: {
          const double real = ToReal(n);
          // A finite value beyond the float range, such as 1e39, is an overflow rather than a
          // float infinity.
          if (std::isfinite(real) && std::fabs(real) > FLT_MAX) return DISP_E_OVERFLOW;
          out.fltVal = static_cast<float>(real);
          break;
        }
        case VT_CY:
          hr = ToCurrency(n, out.cyVal.int64);
          break;
        default:
          return DISP_E_BADVARTYPE;
      }
    }
  }
  // This tail is shared by the cases that break out of the switch: vt is set only when the value
  // was stored without failure.
  if (FAILED(hr)) return hr;
  out.vt = type;
  return S_OK;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt) {
  // Texts are made on the way (a number's digits, a date's words): running out of memory is
  // an answer here, never an exception.
  return com::Guard([&] {
    if (!dest || !src) return E_INVALIDARG;
    // VT_DECIMAL is refused as a target, although a Decimal source converts.
    if (!com::internal::IsValueType(vt) || vt == VT_DECIMAL) return DISP_E_BADVARTYPE;
    VARIANT view;
    HRESULT hr = Dereference(*src, view);
    if (FAILED(hr)) return hr;
    com::Variant result;
    // `result` starts empty, as Convert requires. On failure it is dropped, and dest keeps what it
    // held.
    hr = Convert(view, flags, vt, result);
    if (FAILED(hr)) return hr;
    // `view` may borrow from *src, which is *dest when converting in place: `result` owns a
    // copy of everything it needs before dest is cleared.
    result.MoveTo(dest);
    return S_OK;
  });
}
